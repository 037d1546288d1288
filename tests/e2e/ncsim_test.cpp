// ncsim itself, with the test in korta's place on the slave side: its
// character pacing, its flow control and the counts of its summary.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace {

// The test's end of the line, opened as korta opens it.
class port {
public:
    explicit port(const std::string& path)
    {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            return;
        tcflush(fd_, TCIFLUSH);  // what korta's open does first
        tcgetattr(fd_, &saved_);
        termios t = saved_;
        cfmakeraw(&t);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        tcsetattr(fd_, TCSANOW, &t);
    }
    ~port() { close_line(); }
    void close_line()
    {
        if (fd_ < 0)
            return;
        tcsetattr(fd_, TCSANOW, &saved_);
        close(fd_);
        fd_ = -1;
    }
    bool ok() const { return fd_ >= 0; }
    void send(const std::string& bytes)
    {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads until n bytes came or timeout_ms passed; stamps each arrival.
    std::string receive(size_t n, int timeout_ms, std::vector<int64_t>* times = nullptr)
    {
        std::string got;
        int64_t end = e2e::now_ns() + static_cast<int64_t>(timeout_ms) * 1000000;
        while (got.size() < n && e2e::now_ns() < end) {
            pollfd p{fd_, POLLIN, 0};
            poll(&p, 1, 5);
            char c;
            while (got.size() < n && read(fd_, &c, 1) == 1) {
                got.push_back(c);
                if (times)
                    times->push_back(e2e::now_ns());
            }
        }
        return got;
    }

private:
    int fd_ = -1;
    termios saved_{};
};

TEST(Ncsim, SendsAtTheCharacterRateOfItsLine)
{
    // 1200 bits/s, 8N2: 11 bits, 9.17 ms a character.
    e2e::ncsim sim;
    ASSERT_TRUE(sim.start({"--speed", "1200", "--format", "8N2", "--wait-open",
                           "--send-hex", "30 31 32 33 34 35 36 37 38 39 0d 0a"}))
        << sim.error();
    const int64_t opened = e2e::now_ns();
    port korta(sim.path());
    ASSERT_TRUE(korta.ok());
    std::vector<int64_t> times;
    EXPECT_EQ(korta.receive(12, 5000, &times), "0123456789\r\n");
    ASSERT_EQ(times.size(), 12u);
    // Nothing goes before the open, and each byte goes to the pty half a
    // character before the one ahead has left the modelled wire: the last
    // is written 10.5 character times after the first at the earliest,
    // however late anyone is scheduled. Unpaced, it would be ~0.
    double last_ms = static_cast<double>(times.back() - opened) / 1e6;
    EXPECT_GE(last_ms, 10.5 * 9.16) << "faster than the line";
    EXPECT_LE(last_ms, 1000.0) << "ten times slower than the line";
    auto summary = sim.finish();
    EXPECT_EQ(summary["tx_bytes"], "12");
    EXPECT_EQ(summary["opens"], "1");
}

TEST(Ncsim, StopsAndReleasesKortaAtItsWaterMarksAndCountsTheOverrun)
{
    for (const char* flow : {"dc", "dc93"}) {
        e2e::work_dir dir;
        e2e::ncsim sim;
        ASSERT_TRUE(sim.start({"--speed", "38400", "--flow", flow, "--buffer", "64", "--high",
                               "48", "--low", "16", "--drain-cps", "-1", "--store",
                               dir.path() + "/got"}))
            << sim.error();
        port korta(sim.path());
        ASSERT_TRUE(korta.ok());
        EXPECT_EQ(korta.receive(1, 2000), "\x11") << "DC1 starts korta once it is open";
        korta.send(std::string(48, 'a'));
        const std::string stop = std::string(flow) == "dc" ? "\x13" : "\x93";
        EXPECT_EQ(korta.receive(1, 2000), stop);
        korta.send("bbbbb");  // five characters too many
        EXPECT_EQ(korta.receive(1, 100), "") << "stopped while the buffer is full";
        sim.command("drain 5000");
        EXPECT_EQ(korta.receive(1, 3000), "\x11") << "released at the low-water mark";
        korta.send("c");
        usleep(20000);
        auto summary = sim.finish();
        EXPECT_EQ(summary["dc3_sent"], "1");
        EXPECT_EQ(summary["dc1_sent"], "2");
        EXPECT_EQ(summary["max_after_dc3"], "5");
        // All five came after the stop; those ncsim lets off for its own
        // delay before the stop (a loaded machine) are shown apart.
        EXPECT_EQ(std::stol(summary["max_written_after_dc3"]) +
                      std::stol(summary["excused_after_dc3"]),
                  5);
        EXPECT_EQ(summary["rx_bytes"], "54");
        EXPECT_EQ(dir.read("got"), std::string(48, 'a') + "bbbbbc");
    }
}

// What korta wrote before a stop went out is not held against it, however
// late ncsim reads it, and still finds room; what it writes after the stop
// counts, and beyond the room above the buffer's stop mark it is lost.
TEST(Ncsim, CountsOnlyWhatKortaWroteAfterAStop)
{
    e2e::work_dir dir;
    e2e::ncsim sim;
    ASSERT_TRUE(sim.start({"--speed", "38400", "--flow", "dc", "--buffer", "64", "--high", "48",
                           "--low", "16", "--drain-cps", "-1", "--store", dir.path() + "/got"}))
        << sim.error();
    port korta(sim.path());
    ASSERT_TRUE(korta.ok());
    EXPECT_EQ(korta.receive(1, 2000), "\x11");
    // In one write: the stop comes at the 48th, the other 102 were sent
    // before it.
    korta.send(std::string(150, 'a'));
    EXPECT_EQ(korta.receive(1, 2000), "\x13");
    korta.send(std::string(20, 'b'));  // 16 fit above the stop mark
    auto summary = sim.finish();
    EXPECT_EQ(summary["dc3_sent"], "1");
    // ncsim held up between its look and the stop lets that long off.
    EXPECT_EQ(std::stol(summary["max_written_after_dc3"]) +
                  std::stol(summary["excused_after_dc3"]),
              20);
    EXPECT_EQ(summary["rx_overflow"], "4") << "the buffer held the 150 written before the stop";
    EXPECT_EQ(summary["rx_bytes"], "170");
    EXPECT_EQ(dir.read("got"), std::string(150, 'a') + std::string(20, 'b'));
}

// What ncsim reads at once (a busy kernel hands a pseudo-terminal's bytes
// over in bursts) arrives as a UART would have sent it: only the last two
// are still on their way, so a stop at the first of them finds at most two
// after it (a model that kept the burst on the wire found ten). Should ncsim
// be held up between the read and its stop, those two have arrived before
// it: fewer, never more.
TEST(Ncsim, ABurstReadAtOnceHasOnlyTwoOnTheirWay)
{
    e2e::ncsim sim;
    ASSERT_TRUE(sim.start({"--speed", "38400", "--flow", "dc", "--buffer", "64", "--high", "48",
                           "--low", "16", "--drain-cps", "-1"}))
        << sim.error();
    port korta(sim.path());
    ASSERT_TRUE(korta.ok());
    EXPECT_EQ(korta.receive(1, 2000), "\x11");
    korta.send(std::string(47, 'a'));
    EXPECT_EQ(korta.receive(1, 200), "") << "no stop below the mark";
    korta.send(std::string(11, 'b'));  // the first of them reaches the mark
    EXPECT_EQ(korta.receive(1, 2000), "\x13");
    auto summary = sim.finish();
    EXPECT_EQ(summary["dc3_sent"], "1");
    EXPECT_LE(std::stol(summary["max_after_dc3"]), 2);
    EXPECT_EQ(summary["rx_bytes"], "58");
}

// Without flow control a reader that takes each byte as it comes never
// overflows, however late ncsim read what korta wrote (a model that let a
// burst read at once in all together lost all but the buffer's 64); a
// reader that takes nothing loses what is beyond its buffer.
TEST(Ncsim, WithoutFlowOnlyAReaderThatDoesNotTakeOverflows)
{
    struct row {
        const char* drain_cps;
        const char* overflow;
    };
    for (const row& r : {row{"0", "0"}, row{"-1", "86"}}) {
        e2e::ncsim sim;
        ASSERT_TRUE(sim.start({"--speed", "38400", "--flow", "none", "--buffer", "64",
                               "--drain-cps", r.drain_cps, "--wait-rx", "150", "--duration",
                               "0"}))
            << sim.error();
        port korta(sim.path());
        ASSERT_TRUE(korta.ok());
        korta.send(std::string(150, 'a'));  // read at once, as after a late wake
        auto summary = sim.wait_exit(20000);
        ASSERT_EQ(sim.exit_code(), 0) << sim.error();
        EXPECT_EQ(summary["rx_overflow"], r.overflow) << "drain-cps " << r.drain_cps;
    }
}

TEST(Ncsim, SeesEveryOpenEvenAnImmediateReopen)
{
    e2e::ncsim sim;
    ASSERT_TRUE(sim.start({"--speed", "38400", "--flow", "dc"})) << sim.error();
    {
        port first(sim.path());
        ASSERT_TRUE(first.ok());
        EXPECT_EQ(first.receive(1, 2000), "\x11");
    }
    port again(sim.path());  // closed and opened within microseconds
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.receive(1, 2000), "\x11") << "a re-opened korta waits for DC1 again";
    auto summary = sim.finish();
    EXPECT_EQ(summary["opens"], "2");
    EXPECT_EQ(summary["korta_flushes"], "2") << "each open flushed the input once";
    EXPECT_EQ(summary["dc1_sent"], "2");
}

TEST(Ncsim, ObeysKortasFlowCodesWhenSending)
{
    e2e::ncsim sim;
    ASSERT_TRUE(sim.start({"--speed", "38400", "--obey", "--send-text", "xyz"})) << sim.error();
    port korta(sim.path());
    ASSERT_TRUE(korta.ok());
    EXPECT_EQ(korta.receive(1, 200), "") << "waits for korta's first DC1";
    korta.send("\x11");
    EXPECT_EQ(korta.receive(3, 2000), "xyz");
    korta.send("\x13");
    // The text is queued once ncsim has taken the DC3 in.
    bool taken = false;
    for (int i = 0; i < 250 && !taken; ++i) {
        sim.command("stats");
        taken = sim.wait_output("korta_dc3=1", 20);
    }
    ASSERT_TRUE(taken) << sim.output();
    sim.command("send-text late");
    EXPECT_EQ(korta.receive(1, 200), "") << "held by DC3";
    korta.send("\x11");
    EXPECT_EQ(korta.receive(4, 2000), "late");
    auto summary = sim.finish();
    EXPECT_EQ(summary["korta_dc1"], "2");
    EXPECT_EQ(summary["korta_dc3"], "1");
    EXPECT_EQ(summary["rx_bytes"], "0") << "flow codes are not data when obeyed";
}

// A tape punched after --wait-open is not lost to a late open's flush, and
// --wait-closed keeps the line up until korta has closed its end.
TEST(Ncsim, TapePunchesOnceKortaIsOpenAndStaysUntilItCloses)
{
    e2e::work_dir dir;
    dir.write("T.NC", "G00 X1\n");
    e2e::ncsim sim;
    ASSERT_TRUE(sim.start({"--role", "tape", "--speed", "38400", "--leader", "2", "--code",
                           "ascii", "--unpaced", "--wait-open", "--punch", dir.path() + "/T.NC",
                           "--wait-closed"}))
        << sim.error();
    usleep(300000);  // korta comes late
    port korta(sim.path());
    ASSERT_TRUE(korta.ok());
    const std::string tape = std::string(2, '\0') + "%\nG00 X1\n%" + std::string(2, '\0');
    EXPECT_EQ(korta.receive(tape.size(), 2000), tape);
    EXPECT_TRUE(sim.wait_exit(300).empty()) << "ended while korta still had the line open";
    korta.close_line();
    EXPECT_FALSE(sim.wait_exit(2000).empty());
    EXPECT_EQ(sim.exit_code(), 0) << sim.error();
}

TEST(Ncsim, CommandsOnStandardInput)
{
    e2e::ncsim sim;
    ASSERT_TRUE(sim.start({"--speed", "38400"})) << sim.error();
    port korta(sim.path());
    ASSERT_TRUE(korta.ok());
    usleep(20000);
    sim.command("send-hex 41 0x42 4344");
    EXPECT_EQ(korta.receive(4, 2000), "ABCD");
    sim.command("dc3");
    EXPECT_EQ(korta.receive(1, 2000), "\x13");
    sim.command("send-hex 4");  // odd digit count: refused
    sim.command("dc1");
    EXPECT_EQ(korta.receive(2, 500), "\x11");
    EXPECT_NE(sim.error().find("bad hexadecimal"), std::string::npos) << sim.error();
    EXPECT_FALSE(sim.finish().empty());
    EXPECT_EQ(sim.exit_code(), 0);
}

TEST(Ncsim, RefusesBadSettings)
{
    struct row {
        std::vector<std::string> args;
        const char* message;
    };
    const row rows[] = {
        {{"--speed", "1234"}, "not a serial speed"},
        {{"--format", "9N1"}, "format must look like"},
        {{"--format", "8X1"}, "parity must be"},
        {{"--flow", "xon"}, "--flow must be"},
        {{"--buffer", "64", "--high", "16", "--low", "48"}, "--low < --high"},
        {{"--role", "nobody"}, "no role \"nobody\""},
    };
    for (const row& r : rows) {
        e2e::ncsim sim;
        EXPECT_FALSE(sim.start(r.args));
        EXPECT_NE(sim.error().find(r.message), std::string::npos) << sim.error();
    }
}

}  // namespace
