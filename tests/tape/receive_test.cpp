// Protocol B receive: code detection, conversion, the stop code, chunks of
// at most 1024 bytes, the kilobyte display, the failure paths and the file
// that is replaced only by a reception that ended well.
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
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
// permissions, and leaves no other file behind. A directory in the name
// may be a link the operator made. Without a stop code the line's end is
// the reception's end.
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
        {"link/R.NC", "progs/R.NC", 0, iso("%\nO0002\n%"), "%\r\nO0002\r\n%"},
        {"R.NC", "R.NC", 1, iso("%\nO0002\n%"), "%\r\nO0002\r\n%"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.name) + (r.no_stop_code != 0 ? " -p" : ""));
        SetUp();
        mkdir("progs", 0755);
        dir.write(r.target, "%\r\nO0001\r\nG00X100.0Y100.0\r\nM30\r\n%");
        chmod(r.target, 0640);
        if (strcmp(r.name, r.target) != 0)
            symlink("progs", "link");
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
        ASSERT_EQ(lstat(r.target, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(fake::screen().find("RECEIVED DATA"), std::string::npos);
        unlink(r.target);
        unlink("link");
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
        std::string target = "R.NC";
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
        {"an O after digits that are none is inside a word", ":123456789O12\n", "", {}, "R.NC",
         none},
        {"a clash takes the next free name", "O1234\n", "", {"O1234.NC", "O1234-1.NC"},
         "O1234-2.NC", "PROGRAM O1234 STORED AS O1234-2.NC\n"},
        // A program without a number takes no other file's place either.
        {"no number, the name taken", "G00X1.\n", "", {"R.NC"}, "R-1.NC",
         "NO PROGRAM NUMBER, STORED AS R-1.NC\n"},
        {"no number, no extension", "G00X1.\n", "", {"PROG", "PROG-1"}, "PROG-2",
         "NO PROGRAM NUMBER, STORED AS PROG-2\n", "PROG"},
        {"the target's directory", "O0042\n", "", {}, "progs/O0042.NC",
         "PROGRAM O0042 STORED AS progs/O0042.NC\n", "progs/R.NC"},
    };
    mkdir("progs", 0755);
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
        EXPECT_EQ(protocol_b_receive(r.target.c_str()), 0);
        const std::string want = "%\r\n" + with_crlf(r.text + r.text_later) + "%";
        EXPECT_EQ(dir.read(r.stored_as), want);
        for (const std::string &name : r.existing)
            EXPECT_EQ(dir.read(name), "OLD " + name);
        if (r.stored_as != r.target && r.existing.empty()) {
            EXPECT_EQ(dir.read(r.target), "<missing>");
        }
        EXPECT_EQ(dir.read("KORTA000.TMP"), "<missing>");
        EXPECT_EQ(dir.read("progs/KORTA000.TMP"), "<missing>");
        const std::string &screen = fake::screen();
        size_t message = screen.find(r.message);
        size_t end = screen.find("RECV(B) END " + r.stored_as + " " + std::to_string(want.size()) +
                                 "Byte ");
        EXPECT_NE(message, std::string::npos) << screen;
        EXPECT_LT(message, end) << screen;
        EXPECT_NE(end, std::string::npos) << screen;
        for (const std::string &name : r.existing)
            unlink(name.c_str());
        for (const std::string &name : {r.stored_as, r.target})
            unlink(name.c_str());
    }
}

// How a reception without a stop code (-p) can end, each a good end: the
// operator's Ctrl-X y, the host's stop (SIGTERM, systemctl stop), or the
// line dropping.
enum class ending { operator_stop, host_stop, line_drop };

struct ending_row {
    const char *name;
    ending how;
    int exit_code;
};

const ending_row endings[] = {{"Ctrl-X y", ending::operator_stop, 2},
                              {"a stop request", ending::host_stop, 2},
                              {"the line drops", ending::line_drop, 1}};

// Runs a -p reception of tape into name that ends as r says once the ring
// is empty. Returns the exit code (the run's failure when it returned).
int receive_until(const ending_row &r, const std::string &tape, const char *name)
{
    exit_status_reset();
    run_config.no_stop_code = 1;
    script::push_rx(tape);
    if (r.how == ending::line_drop) {
        script::line().peer = [] {
            if (script::line().rx.empty())
                script::line().status = LINE_DSR_OFF;
        };
    } else {
        const ending how = r.how;
        fake::on_poll([how] {
            if (!script::line().rx.empty() || fake::keys_left() != 0)
                return;
            if (how == ending::operator_stop)
                fake::push_keys("\x18y");
            else
                fake::request_stop();
        });
    }
    int code = -1;
    try {
        protocol_b_receive(name);
        code = exit_status_failed();
    } catch (const fake::exit_called &e) {
        code = e.code;
    }
    fake::on_poll(nullptr);
    script::line().peer = nullptr;
    return code;
}

// A reception that brought nothing replaces nothing, however it ended, and
// under --name-by-number makes no file either.
TEST_F(Receive, AnEmptyReceptionReplacesNothing)
{
    for (const char *extension : {static_cast<const char *>(nullptr), ".NC"}) {
        for (const ending_row &r : endings) {
            SCOPED_TRACE(std::string(r.name) + (extension != nullptr ? " --name-by-number" : ""));
            SetUp();
            number_name_extension = extension;
            dir.write("R.NC", "OLD\r\n");
            EXPECT_EQ(receive_until(r, "", "R.NC"), r.exit_code);
            EXPECT_EQ(dir.read("R.NC"), "OLD\r\n");
            EXPECT_EQ(dir.read("R-1.NC"), "<missing>");
            EXPECT_EQ(dir.read("KORTA000.TMP"), "<missing>");
            EXPECT_NE(fake::screen().find("NO DATA RECEIVED, R.NC LEFT AS IT WAS\n"),
                      std::string::npos)
                << fake::screen();
        }
    }
}

// Every good end of a -p reception goes through the naming rule: under
// --name-by-number the program goes under its number, whoever ended it.
TEST_F(Receive, EveryEndWithoutAStopCodeNamesByNumber)
{
    for (const ending_row &r : endings) {
        SCOPED_TRACE(r.name);
        SetUp();
        number_name_extension = ".NC";
        dir.write("R.NC", "OLD\r\n");
        EXPECT_EQ(receive_until(r, iso("%\nO1234\nG01X1.\n%\n"), "R.NC"), r.exit_code);
        EXPECT_EQ(dir.read("O1234.NC"), "%\r\nO1234\r\nG01X1.\r\n%\r\n");
        EXPECT_EQ(dir.read("R.NC"), "OLD\r\n");
        EXPECT_NE(fake::screen().find("PROGRAM O1234 STORED AS O1234.NC\n"), std::string::npos)
            << fake::screen();
        unlink("O1234.NC");
    }
}

// Without a stop code, the chunk that came with the line's end is the
// program's last part: it is stored before the file is put in place.
TEST_F(Receive, LineErrorRightAfterAChunkKeepsItWithoutAStopCode)
{
    run_config.no_stop_code = 1;
    script::push_rx(iso("%\nG1\nM30\n%"));
    script::line().peer = [] {
        if (script::line().rx.size() == 1)
            script::line().status = LINE_OVERRUN;
    };
    dir.write("R.NC", "OLD\r\n");
    try {
        protocol_b_receive("R.NC");
        ADD_FAILURE() << "the reception returned";
    } catch (const fake::exit_called &e) {
        EXPECT_EQ(e.code, 1);
    }
    EXPECT_EQ(dir.read("R.NC"), "%\r\nG1\r\nM30\r\n%");
    EXPECT_EQ(dir.read("KORTA000.TMP"), "<missing>");
}

// A target that is a link is never written through, wherever it points or
// whether its file exists: the reception is refused and nothing changes.
TEST_F(Receive, ALinkIsNeverWrittenThrough)
{
    mkdir("victim", 0755);
    dir.write("victim/secret.txt", "SECRET\n");
    for (const char *points_to : {"victim/secret.txt", "victim/new.txt"}) {
        SCOPED_TRACE(points_to);
        SetUp();
        ASSERT_EQ(symlink(points_to, "R.NC"), 0);
        script::push_rx(iso("%G1\n%"));
        EXPECT_EQ(protocol_b_receive("R.NC"), 1);
        EXPECT_EQ(fake::screen(), "file open error : R.NC\n");
        EXPECT_EQ(dir.read("victim/secret.txt"), "SECRET\n");
        EXPECT_EQ(dir.read("victim/new.txt"), "<missing>");
        struct stat st {};
        ASSERT_EQ(lstat("R.NC", &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        unlink("R.NC");
    }
}

// The directory taken at the start is the one the file goes into: a link
// put in place of it, or of the target, during the reception is not
// followed.
TEST_F(Receive, WhatIsSwappedInDuringAReceptionIsNotFollowed)
{
    struct row {
        const char *name, *target;
        std::function<void()> swap;
        const char *lands_in;
    };
    const row rows[] = {
        {"the target becomes a link", "R.NC",
         [] {
             unlink("R.NC");
             symlink("victim/secret.txt", "R.NC");
         },
         "R.NC"},
        {"the directory becomes a link", "progs/R.NC",
         [] {
             rename("progs", "progs.old");
             symlink("victim", "progs");
         },
         "progs.old/R.NC"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        exit_status_reset();
        mkdir("victim", 0755);
        mkdir("progs", 0755);
        dir.write("victim/secret.txt", "SECRET\n");
        dir.write("victim/R.NC", "VICTIM\n");
        dir.write(r.target, "OLD\r\n");
        script::push_rx(iso("%G1\n"));
        bool swapped = false;
        script::line().peer = [&] {
            if (!swapped && script::line().rx.empty()) {
                r.swap();
                swapped = true;
                script::push_rx(iso("%"));
            }
        };
        EXPECT_EQ(protocol_b_receive(r.target), 0);
        EXPECT_TRUE(swapped);
        EXPECT_EQ(dir.read("victim/secret.txt"), "SECRET\n");
        EXPECT_EQ(dir.read("victim/R.NC"), "VICTIM\n");
        EXPECT_EQ(dir.read(r.lands_in), "%G1\r\n%");
        struct stat st {};
        ASSERT_EQ(lstat(r.lands_in, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(exit_status_failed(), 0);
        std::filesystem::remove_all("victim");
        std::filesystem::remove_all("progs");
        std::filesystem::remove_all("progs.old");
        unlink("R.NC");
    }
}

// The files failed receptions kept do not block the next reception: with
// a thousand of them a reception still goes in place, and a failed one is
// still kept under a name of its own.
TEST_F(Receive, KeptFilesDoNotBlockTheNextReception)
{
    for (int n = 0; n < 1000; ++n) {
        char name[16];
        snprintf(name, sizeof name, "KORTA%03d.TMP", n);
        dir.write(name, "KEPT");
    }
    dir.write("R.NC", "OLD\r\n");
    script::push_rx(iso("%G1\n%"));
    EXPECT_EQ(protocol_b_receive("R.NC"), 0);
    EXPECT_EQ(dir.read("R.NC"), "%G1\r\n%");
    SetUp();
    script::push_rx(iso("%G2\n"));
    drop_dsr_when_drained();
    EXPECT_EQ(protocol_b_receive("R.NC"), 0);
    EXPECT_EQ(dir.read("R.NC"), "%G1\r\n%");
    EXPECT_EQ(dir.read("KORTA00A.TMP"), "%G2\r\n");
    EXPECT_NE(fake::screen().find("RECEIVED DATA IN KORTA00A.TMP, R.NC LEFT AS IT WAS\n"),
              std::string::npos)
        << fake::screen();
    EXPECT_EQ(dir.read("KORTA999.TMP"), "KEPT");
}

// A replaced file keeps its owner, group, mode and hard links: as root the
// new file takes them over; a file with other names is written into.
TEST_F(Receive, AReplacementKeepsTheFilesIdentity)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "SKIPPED: giving a file another user's owner needs root";
    }
    struct row {
        const char *name;
        bool linked;
        mode_t mode;
    };
    const row rows[] = {{"another user's file", false, 0604}, {"hard-linked", true, 0664}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        dir.write("R.NC", "OLD\r\n");
        ASSERT_EQ(chown("R.NC", 65534, 65534), 0);
        ASSERT_EQ(chmod("R.NC", r.mode), 0);
        if (r.linked) {
            ASSERT_EQ(link("R.NC", "OTHER.NC"), 0);
        }
        struct stat before {};
        ASSERT_EQ(stat("R.NC", &before), 0);
        script::push_rx(iso("%G1\n%"));
        EXPECT_EQ(protocol_b_receive("R.NC"), 0);
        struct stat after {};
        ASSERT_EQ(stat("R.NC", &after), 0);
        EXPECT_EQ(dir.read("R.NC"), "%G1\r\n%");
        EXPECT_EQ(after.st_uid, 65534u);
        EXPECT_EQ(after.st_gid, 65534u);
        EXPECT_EQ(after.st_mode & 07777, r.mode);
        if (r.linked) {
            EXPECT_EQ(dir.read("OTHER.NC"), "%G1\r\n%");
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_nlink, 2u);
        }
        EXPECT_EQ(dir.read("KORTA000.TMP"), "<missing>");
        unlink("R.NC");
        unlink("OTHER.NC");
    }
}

// Runs body in a child process as the user nobody; returns its result, or
// -1 when the child could not become nobody or did not end by itself.
int as_nobody(const std::function<int()> &body)
{
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(99);
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 99)
        return -1;
    return WEXITSTATUS(status);
}

// A user who may write the file but not its directory receives into it:
// the program waits in the temporary directory until it is whole, and a
// failed reception is kept there.
TEST_F(Receive, AFileInADirectoryTheUserMayNotWrite)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "SKIPPED: acting as another user needs root";
    }
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    mkdir("tmp", 0777);
    chmod("tmp", 01777);
    dir.write("R.NC", "OLD\r\n");
    ASSERT_EQ(chown("R.NC", 65534, 65534), 0);
    struct row {
        const char *name;
        std::string tape, stored, kept;
    };
    const row rows[] = {{"a good end", iso("%G1\n%"), "%G1\r\n%", "<missing>"},
                        {"the line drops", iso("%G2\n"), "%G1\r\n%", "%G2\r\n"}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        script::push_rx(r.tape);
        drop_dsr_when_drained();
        const std::string tmp = dir.path() + "/tmp";
        setenv("TMPDIR", tmp.c_str(), 1);
        int code = as_nobody([&] {
            protocol_b_receive("R.NC");
            const bool kept_reported =
                fake::screen().find("RECEIVED DATA IN " + tmp + "/KORTA000.TMP, R.NC LEFT AS IT WAS") !=
                std::string::npos;
            return kept_reported ? 1 : 0;
        });
        unsetenv("TMPDIR");
        EXPECT_EQ(code, r.kept == "<missing>" ? 0 : 1);
        EXPECT_EQ(dir.read("R.NC"), r.stored);
        EXPECT_EQ(dir.read("tmp/KORTA000.TMP"), r.kept);
        EXPECT_EQ(dir.read("KORTA000.TMP"), "<missing>");
        unlink("tmp/KORTA000.TMP");
    }
}

// A file the user may replace but neither write nor give its group to is
// replaced as a whole, as before: the reception does not fail for it.
TEST_F(Receive, AFileTheUserMayReplaceButNotWrite)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "SKIPPED: acting as another user needs root";
    }
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    dir.write("R.NC", "OLD\r\n");
    ASSERT_EQ(chown("R.NC", 65534, 0), 0);
    ASSERT_EQ(chmod("R.NC", 0444), 0);
    script::push_rx(iso("%G1\n%"));
    exit_status_reset();
    EXPECT_EQ(as_nobody([] { return protocol_b_receive("R.NC") == 0 ? exit_status_failed() : 2; }),
              0);
    EXPECT_EQ(dir.read("R.NC"), "%G1\r\n%");
    struct stat st {};
    ASSERT_EQ(stat("R.NC", &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(dir.read("KORTA000.TMP"), "<missing>");
}

} // namespace
