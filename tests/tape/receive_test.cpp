// Protocol B receive: code detection, conversion, the stop code, chunks of
// at most 1024 bytes, the kilobyte display, the failure paths and the file
// that is replaced only by a reception that ended well.
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "line/line.h"
#include "tape/protocol_b.h"
#include "tape/tape_codes.h"
#include "tape_fixture.h"

namespace {

std::string with_crlf(const std::string &text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

std::string eia(const std::string &text)
{
    std::string out;
    for (unsigned char c : text)
        out += static_cast<char>(eia_encode(c));
    return out;
}

// The byte counts waiting each time the receiver looked at the ring.
std::vector<int16_t> waiting_seen;
int16_t (*scripted_rx_count)(int16_t);
int16_t (*scripted_getc)(int16_t);
int16_t recording_rx_count(int16_t channel)
{
    int16_t n = scripted_rx_count(channel);
    if (n > 0)
        waiting_seen.push_back(n);
    return n;
}

class Receive : public TapeTest {
protected:
    void SetUp() override
    {
        TapeTest::SetUp();
        waiting_seen.clear();
        scripted_rx_count = line_ops.rx_count;
        scripted_getc = line_ops.getc;
        line_ops.rx_count = recording_rx_count;
        number_name_extension = nullptr;
    }
    void TearDown() override { number_name_extension = nullptr; }

    // Ends a reception that has no stop code: DSR drops once the ring is
    // empty.
    void drop_dsr_when_drained()
    {
        script::line().peer = [] {
            if (script::line().rx.empty())
                script::line().status = LINE_DSR_OFF;
        };
    }
};

TEST_F(Receive, DetectsTheCodeAndStopsAtTheStopCode)
{
    struct row {
        std::string line, define;
        int16_t code;
    };
    const row rows[] = {
        {bytes({0, 0, 0xA5, 0x0A}) + iso("O0001\n%"), "ISO CODE DEFINE \n", TAPE_ISO},
        {bytes({0, 0, 0x0B, 0x80}) + eia("O0001\n%"), "EIA CODE DEFINE \n", TAPE_EIA},
        {bytes({0, 0x93, 0x25}) + "\nO0001\n%", "ASCII CODE DEFINE \n", TAPE_ASCII},
    };
    for (const row &r : rows) {
        SetUp();
        script::push_rx(r.line);
        EXPECT_EQ(protocol_b_receive("R.NC"), 0);
        EXPECT_EQ(dir.read("R.NC"), "%\r\nO0001\r\n%");
        EXPECT_EQ(run_config.tape_code, r.code);
        const std::string &screen = fake::screen();
        size_t start = screen.find("RECV(B) START R.NC  10:20:30\n");
        size_t define = screen.find(r.define);
        size_t stop = screen.find("\nSTOP CODE DEFINE\n");
        size_t end = screen.find("RECV(B) END R.NC 11Byte  10:20:30\n");
        EXPECT_EQ(start, 0u) << screen;
        EXPECT_LT(start, define);
        EXPECT_LT(define, stop);
        EXPECT_LT(stop, end);
        EXPECT_NE(end, std::string::npos) << screen;
        EXPECT_EQ(xfer_bytes, 11);
        exits_with(
            [&] {
                run_config.tape_code = TAPE_CODE_NONE;
                script::push_rx(r.line);
                protocol_b_receive("R2.NC");
            },
            0);
    }
}

TEST_F(Receive, IsoIgnoresTheParityBit)
{
    run_config.tape_code = TAPE_ISO;
    script::push_rx({0xA5, 0xCF, 0x4F, 0x0A, 0x8A, 0x25});
    EXPECT_EQ(protocol_b_receive("R.NC"), 0);
    EXPECT_EQ(dir.read("R.NC"), "%OO\r\n\r\n%");
}

// The program ends at its stop code, whatever came in the same chunk after
// it (blank tape, another program's start).
TEST_F(Receive, TheTrailerAfterTheStopCodeIsNotStored)
{
    const std::string trailers[] = {iso("XY\n%Z"), std::string(20, '\0'), ""};
    for (const std::string &trailer : trailers) {
        SetUp();
        script::push_rx(iso("%G1\n%") + trailer);
        EXPECT_EQ(protocol_b_receive("R.NC"), 0);
        EXPECT_EQ(dir.read("R.NC"), "%G1\r\n%");
        EXPECT_EQ(count_of(fake::screen(), "STOP CODE DEFINE"), 1);
        EXPECT_NE(fake::screen().find("RECV(B) END R.NC 6Byte "), std::string::npos);
        EXPECT_EQ(xfer_bytes, 6);
    }
}

// With the code fixed by -i, -e or -a the leader up to the controller's
// own first "%" is passed over; that "%" is stored once and the next one
// ends the program.
TEST_F(Receive, FixedCodeSkipsTheLeaderToTheControllersStart)
{
    const std::string program = "O0042(SHAFT)\nG00X1.0\nM30\n";
    struct row {
        int16_t code;
        std::string tape;
    };
    const row rows[] = {
        {TAPE_ISO, std::string(20, '\0') + iso("%\n" + program + "%") + std::string(20, '\0')},
        {TAPE_EIA, std::string(20, '\0') + eia("%\n" + program + "%") + std::string(20, '\0')},
        {TAPE_ASCII, std::string(20, '\0') + "\x12%\n" + program + "%" + std::string(20, '\0')},
    };
    for (const row &r : rows) {
        SetUp();
        run_config.tape_code = r.code;
        script::push_rx(r.tape);
        EXPECT_EQ(protocol_b_receive("R.NC"), 0);
        const std::string want = "%\r\nO0042(SHAFT)\r\nG00X1.0\r\nM30\r\n%";
        EXPECT_EQ(dir.read("R.NC"), want) << r.code;
        EXPECT_EQ(fake::screen().find("CODE DEFINE \n"), std::string::npos);
        EXPECT_EQ(xfer_bytes, static_cast<int32_t>(want.size()));
    }
}

TEST_F(Receive, NoStopCodeStoresEveryByte)
{
    run_config.no_stop_code = 1;
    script::push_rx(bytes({0x00, 0xA5, 0xC1, 0x0A, 0xA5, 0x0A}));
    drop_dsr_when_drained();
    EXPECT_EQ(protocol_b_receive("R.NC"), 0);
    EXPECT_EQ(dir.read("R.NC"), std::string("\0%A\r\n%\r\n", 8));
    EXPECT_EQ(run_config.tape_code, TAPE_CODE_NONE);
    const std::string &screen = fake::screen();
    EXPECT_EQ(screen.find("CODE DEFINE"), std::string::npos) << screen;
    size_t dsr = screen.find(" DSR(DR) not ready !!");
    size_t end = screen.find("RECV(B) END R.NC 8Byte ");
    EXPECT_NE(dsr, std::string::npos);
    EXPECT_LT(dsr, end);
    EXPECT_NE(end, std::string::npos) << screen;
    // A reception that ends by a line error has failed.
    exits_with([] { protocol_b_receive("R2.NC"); }, 1);
}

// A controller in DC-code flow sends nothing before korta's first DC1,
// which the line sends when a take finds the ring empty: a reception that
// takes no start character must still take from the empty ring once.
TEST_F(Receive, EmptyRingStartsAWaitingController)
{
    struct row {
        int16_t no_stop_code, code;
        std::string tape, stored;
    };
    const row rows[] = {{1, TAPE_CODE_NONE, iso("%G1\n%"), "%G1\r\n%"},
                        {0, TAPE_EIA, eia("%G1\n%"), "%G1\r\n%"}};
    for (const row &r : rows) {
        SetUp();
        run_config.no_stop_code = r.no_stop_code;
        run_config.tape_code = r.code;
        static bool started;
        started = false;
        line_ops.getc = [](int16_t channel) -> int16_t {
            if (script::line().rx.empty())
                started = true;
            return scripted_getc(channel);
        };
        bool pushed = false;
        script::line().peer = [&] {
            if (started && !pushed) {
                script::push_rx(r.tape);
                pushed = true;
            } else if (pushed && script::line().rx.empty()) {
                script::line().status = LINE_DSR_OFF;
            }
        };
        fake::on_poll([] {
            if (fake::now_ms() > 10000)
                throw fake::exit_called{99};
        });
        EXPECT_EQ(protocol_b_receive("R.NC"), 0);
        EXPECT_EQ(dir.read("R.NC"), r.stored);
    }
}

TEST_F(Receive, TakesAtMost1024BytesAtATime)
{
    run_config.tape_code = TAPE_ASCII;
    script::push_rx("%" + std::string(1499, 'A') + "%");
    EXPECT_EQ(protocol_b_receive("R.NC"), 0);
    EXPECT_EQ(waiting_seen, (std::vector<int16_t>{1500, 1500, 476}));
    EXPECT_EQ(dir.read("R.NC"), "%" + std::string(1499, 'A') + "%");
    EXPECT_EQ(xfer_bytes, 1501);
}

TEST_F(Receive, KilobyteMarks)
{
    run_config.tape_code = TAPE_ASCII;
    // 51 pieces of 1000 bytes, then the stop code: with the start "%", the
    // count reaches k thousand bytes after piece k.
    int pieces = 0;
    script::line().peer = [&] {
        if (!script::line().rx.empty())
            return;
        if (pieces == 0)
            script::push_rx("%" + std::string(1000, 'A'));
        else if (pieces < 51)
            script::push_rx(std::string(1000, 'A'));
        else if (pieces == 51)
            script::push_rx("%");
        ++pieces;
    };
    EXPECT_EQ(protocol_b_receive("R.NC"), 0);
    EXPECT_NE(fake::screen().find("\r1KB........10KB.........20KB.........30KB.........40KB"
                                  ".........\r50KB.\nSTOP CODE DEFINE\n"),
              std::string::npos)
        << fake::screen();
    EXPECT_EQ(xfer_bytes, 51002);
    EXPECT_EQ(progress_shown, 51);
}

TEST_F(Receive, MonitorEchoesWithoutMarks)
{
    run_config.monitor = 1;
    script::push_rx(iso("%G1\n") + std::string(2000, 'A') + iso("%"));
    EXPECT_EQ(protocol_b_receive("R.NC"), 0);
    EXPECT_EQ(fake::out(), "%G1\n" + std::string(2000, 'A') + "%");
    EXPECT_EQ(fake::screen().find("KB"), std::string::npos);
    EXPECT_EQ(progress_shown, 2);
}

TEST_F(Receive, FileThatCannotBeCreated)
{
    const std::string names[] = {"no/such/dir/R.NC", std::string(64, 'L')};
    for (const std::string &name : names) {
        SetUp();
        script::push_rx(iso("%G1\n%"));
        EXPECT_EQ(protocol_b_receive(name.c_str()), 1);
        EXPECT_EQ(fake::screen(), "file open error : " + name + "\n");
        EXPECT_EQ(script::line().rx.size(), 5u) << "nothing is taken";
        EXPECT_EQ(dir.read(name.substr(0, 63)), "<missing>");
        exits_with([&] { protocol_b_receive(name.c_str()); }, 1);
    }
}

TEST_F(Receive, LineErrorRightAfterAChunkEndsTheRun)
{
    run_config.tape_code = TAPE_ISO;
    // The first chunk arrives whole; the error comes with the second.
    bool second = false;
    script::line().peer = [&] {
        auto &line = script::line();
        if (line.rx.empty() && !second) {
            script::push_rx(iso("CD"));
            second = true;
        } else if (second && line.rx.size() == 1) {
            line.status = LINE_OVERRUN;
        }
    };
    script::push_rx(iso("%AB"));
    dir.write("R.NC", "O1\r\n");
    try {
        protocol_b_receive("R.NC");
        ADD_FAILURE() << "the reception returned";
    } catch (const fake::exit_called &e) {
        EXPECT_EQ(e.code, 1);
    }
    EXPECT_NE(fake::screen().find(" over run error !!"), std::string::npos);
    EXPECT_EQ(fake::screen().find("RECV(B) END"), std::string::npos);
    EXPECT_EQ(dir.read("R.NC"), "O1\r\n") << "the old file stays";
    EXPECT_EQ(dir.read("KORTA000.TMP"), "%AB") << "what arrived is closed and kept";
    EXPECT_NE(fake::screen().find("over run error !!\nRECEIVED DATA IN KORTA000.TMP, R.NC LEFT AS IT WAS\n"
                                  "\n*** STOP ***"),
              std::string::npos)
        << fake::screen();
}

TEST_F(Receive, WriteErrorEndsTheReception)
{
    // /dev/full takes bytes into the stream's buffer and fails when the
    // buffer goes out: within the chunks of a long reception, or at the
    // close of a short one.
    for (size_t length : {size_t{40000}, size_t{10}}) {
        SetUp();
        run_config.tape_code = TAPE_ASCII;
        script::push_rx("%" + std::string(length, 'A') + "%");
        EXPECT_EQ(protocol_b_receive("/dev/full"), 0);
        const std::string &screen = fake::screen();
        size_t error = screen.find("file write error:/dev/full\n");
        size_t end = screen.find("RECV(B) END /dev/full ");
        EXPECT_NE(error, std::string::npos) << screen;
        EXPECT_LT(error, end);
        EXPECT_NE(end, std::string::npos) << screen;
        if (length > 10000) {
            EXPECT_FALSE(script::line().rx.empty()) << "the reception did not stop";
        }
        exits_with(
            [&] {
                script::push_rx("%" + std::string(length, 'A') + "%");
                protocol_b_receive("/dev/full");
            },
            1);
    }
}

// A reception that ended well replaces the old file whole, keeping its
// permissions, and leaves no other file behind. A name the operator gave
// that is a link stays a link: the file it points to is replaced. Without
// a stop code the line's end is the reception's end.
TEST_F(Receive, AGoodReceptionReplacesTheOldFile)
{
    struct row {
        const char* name;
        const char* target;  // where the old file lies
        int16_t no_stop_code;
        std::string tape, stored;
    };
    const row rows[] = {
        {"R.NC", "R.NC", 0, iso("%\nO0002\n%"), "%\r\nO0002\r\n%"},
        {"LINK.NC", "progs/R.NC", 0, iso("%\nO0002\n%"), "%\r\nO0002\r\n%"},
        {"R.NC", "R.NC", 1, iso("%\nO0002\n%"), "%\r\nO0002\r\n%"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.name) + (r.no_stop_code != 0 ? " -p" : ""));
        SetUp();
        mkdir("progs", 0755);
        dir.write(r.target, "%\r\nO0001\r\nG00X100.0Y100.0\r\nM30\r\n%");
        chmod(r.target, 0640);
        if (strcmp(r.name, r.target) != 0)
            symlink(r.target, r.name);
        run_config.no_stop_code = r.no_stop_code;
        if (r.no_stop_code != 0)
            drop_dsr_when_drained();
        script::push_rx(r.tape);
        EXPECT_EQ(protocol_b_receive(r.name), 0);
        EXPECT_EQ(dir.read(r.target), r.stored);
        EXPECT_EQ(dir.read("KORTA000.TMP"), "<missing>");
        EXPECT_EQ(dir.read("progs/KORTA000.TMP"), "<missing>");
        struct stat st {};
        ASSERT_EQ(stat(r.target, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        ASSERT_EQ(lstat(r.name, &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), strcmp(r.name, r.target) != 0);
        EXPECT_EQ(fake::screen().find("RECEIVED DATA"), std::string::npos);
        unlink(r.name);
        unlink(r.target);
    }
}

// A reception that does not end at its stop code leaves the old file as it
// was and keeps what arrived under a name the log gives; one that took
// nothing leaves nothing.
TEST_F(Receive, AFailedReceptionLeavesTheOldFile)
{
    struct row {
        const char* name;
        std::string tape;
        bool stop_by_operator;
        std::string kept;
        int exit_code;
    };
    const row rows[] = {
        {"the line drops", iso("%G1\nG2"), false, "%G1\r\nG2", 1},
        {"the operator stops it", iso("%G1\n"), true, "%G1\r\n", 2},
        {"stopped before the controller starts", "", true, "<missing>", 2},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        exit_status_reset();
        dir.write("R.NC", "OLD\r\n");
        script::push_rx(r.tape);
        if (r.stop_by_operator)
            fake::on_poll([] {
                if (script::line().rx.empty() && fake::keys_left() == 0)
                    fake::push_keys("\x18y");
            });
        else
            drop_dsr_when_drained();
        int code = exit_status_failed();
        try {
            protocol_b_receive("R.NC");
            code = exit_status_failed();
        } catch (const fake::exit_called &e) {
            code = e.code;
        }
        fake::on_poll(nullptr);
        EXPECT_EQ(code, r.exit_code);
        EXPECT_EQ(dir.read("R.NC"), "OLD\r\n");
        EXPECT_EQ(dir.read("KORTA000.TMP"), r.kept);
        const bool reported = fake::screen().find("RECEIVED DATA IN KORTA000.TMP, R.NC LEFT AS IT WAS\n") !=
                              std::string::npos;
        EXPECT_EQ(reported, r.kept != "<missing>") << fake::screen();
        unlink("KORTA000.TMP");
    }
}

// A write that fails, within the chunks or only as the data goes to the
// disk at the end, leaves the old file as it was.
TEST_F(Receive, AWriteErrorLeavesTheOldFile)
{
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    for (auto [length, limit] : {std::pair<size_t, rlim_t>{40000, 1000}, {10, 5}}) {
        SetUp();
        run_config.tape_code = TAPE_ASCII;
        dir.write("R.NC", "OLD\r\n");
        script::push_rx("%" + std::string(length, 'A') + "%");
        struct rlimit small = before;
        small.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        EXPECT_EQ(protocol_b_receive("R.NC"), 0);
        setrlimit(RLIMIT_FSIZE, &before);
        EXPECT_EQ(dir.read("R.NC"), "OLD\r\n");
        const std::string kept = dir.read("KORTA000.TMP");
        EXPECT_EQ(kept.size(), limit);
        EXPECT_EQ(kept, ("%" + std::string(length, 'A')).substr(0, limit));
        const std::string &screen = fake::screen();
        EXPECT_NE(screen.find("file write error:R.NC\n"), std::string::npos) << screen;
        EXPECT_NE(screen.find("RECEIVED DATA IN KORTA000.TMP, R.NC LEFT AS IT WAS\n"), std::string::npos)
            << screen;
        EXPECT_NE(screen.find("RECV(B) END R.NC "), std::string::npos) << screen;
        unlink("KORTA000.TMP");
    }
    signal(SIGXFSZ, previous);
}

// --name-by-number: each program under the number it begins with, never
// over an existing file; one without a number under the usual name.
TEST_F(Receive, NameByNumber)
{
    struct row {
        const char* name;
        std::string text, text_later;  // text_later comes once the first is taken
        std::vector<std::string> existing;
        std::string stored_as, message;
    };
    const std::string none = "NO PROGRAM NUMBER, STORED AS R.NC\n";
    const row rows[] = {
        {"O and digits", "O1234(SHAFT)\nG00X1.\n", "", {}, "O1234.NC",
         "PROGRAM O1234 STORED AS O1234.NC\n"},
        {"colon form", ":0042\nG00X1.\n", "", {}, "O0042.NC", "PROGRAM O0042 STORED AS O0042.NC\n"},
        {"split between two chunks", "(O5 IN A COMMENT)\nO12", "34\nM30\n", {}, "O1234.NC",
         "PROGRAM O1234 STORED AS O1234.NC\n"},
        {"neither a comment nor a word", "(TOOL O999)\nIF[#1EQ2]GOTO10\nO0007\n", "", {},
         "O0007.NC", "PROGRAM O0007 STORED AS O0007.NC\n"},
        {"no number", "N10G00X1.\nGOTO10\n;AT 20:11\nM30\n", "", {}, "R.NC", none},
        {"nine digits are none", "O123456789\n", "", {}, "R.NC", none},
        {"a clash takes the next free name", "O1234\n", "", {"O1234.NC", "O1234-1.NC"},
         "O1234-2.NC", "PROGRAM O1234 STORED AS O1234-2.NC\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        number_name_extension = ".NC";
        for (const std::string &name : r.existing)
            dir.write(name, "OLD " + name);
        script::push_rx(iso("%\n" + r.text));
        std::string later = r.text_later.empty() ? "" : iso(r.text_later);
        script::line().peer = [&] {
            if (script::line().rx.empty()) {
                script::push_rx(later + iso("%"));
                later.clear();
                script::line().peer = nullptr;
            }
        };
        EXPECT_EQ(protocol_b_receive("R.NC"), 0);
        const std::string want = "%\r\n" + with_crlf(r.text + r.text_later) + "%";
        EXPECT_EQ(dir.read(r.stored_as), want);
        for (const std::string &name : r.existing)
            EXPECT_EQ(dir.read(name), "OLD " + name);
        if (r.stored_as != "R.NC") {
            EXPECT_EQ(dir.read("R.NC"), "<missing>");
        }
        EXPECT_EQ(dir.read("KORTA000.TMP"), "<missing>");
        const std::string &screen = fake::screen();
        size_t message = screen.find(r.message);
        size_t end = screen.find("RECV(B) END " + r.stored_as + " " + std::to_string(want.size()) +
                                 "Byte ");
        EXPECT_NE(message, std::string::npos) << screen;
        EXPECT_LT(message, end) << screen;
        EXPECT_NE(end, std::string::npos) << screen;
        for (const std::string &name : {r.stored_as, std::string("R.NC")})
            unlink(name.c_str());
    }
}

} // namespace
