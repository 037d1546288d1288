// korta on ncsim's line: start-up, banner, start-up failures, the
// operator's stop prompt, and the final wait for the transmitter.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace {

// gtest builds a new fixture object for each test, so no directory, line or korta passes from one
// test to the next. Members are destroyed in reverse order of declaration: korta first, then the
// simulated line, then the directory.
class LineE2e : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test starts korta without
        // a directory and a line.
        ASSERT_FALSE(dir.path().empty());
        ASSERT_TRUE(sim.start({"--speed", "9600", "--format", "8N2"})) << sim.error();
    }

    e2e::work_dir dir;
    e2e::ncsim sim;
    e2e::korta k;
};

// Both runs go over the fixture's one line, one after the other, so the summary read at the end
// covers the two of them together.
TEST_F(LineE2e, BannerAndModeLineOnScreenAndInLog)
{
    struct row {
        std::vector<std::string> options;
        const char* mode_line;
    };
    const row rows[] = {
        {{"-s"}, "PROTOCOL-B (SERVER)  MODE\n"},
        {{"-s", "-n"}, "PROTOCOL-B (SERVER) NO SUB MODE\n"},
    };
    for (const row& r : rows) {
        std::vector<std::string> args = r.options;
        args.push_back("-b9600");
        args.push_back("--line=" + sim.path());
        // A korta of its own for each row. It has to exit before the next row opens the same line.
        e2e::korta run;
        ASSERT_TRUE(run.start(dir.path(), args));
        const std::string banner = "KORTA42 POSIX " + sim.path() + "  9600bps INIT.";
        // The mode line comes after the banner, so once it is on the screen the copy taken next
        // holds both.
        ASSERT_TRUE(run.wait_screen(r.mode_line)) << run.plain_screen();
        std::string screen = run.plain_screen();
        EXPECT_NE(screen.find(banner + " CTRL-X to END\n" + r.mode_line), std::string::npos)
            << screen;
        // Without this pause korta could be stopped before a look at the settings had come round.
        // 30 ms leaves time for about thirty looks.
        usleep(30000);  // ncsim looks at the line's settings every millisecond
        run.type("\x18");
        ASSERT_TRUE(run.wait_screen("*** STOP ? *** y/[n]/c/s/z")) << run.plain_screen();
        run.type("y");
        EXPECT_EQ(run.wait_exit(), 2) << run.plain_screen();
        std::string log = e2e::plain(run.log());
        // The log has the banner directly followed by the line end, where the screen has the
        // CTRL-X hint in between.
        EXPECT_NE(log.find(banner + "\n" + r.mode_line), std::string::npos) << log;
        EXPECT_EQ(log.find("CTRL-X"), std::string::npos) << log;
        EXPECT_EQ(log.find('\033'), std::string::npos) << "the log copy is plain";
    }
    auto summary = sim.finish();
    EXPECT_EQ(summary["opens"], "2");
    EXPECT_EQ(summary["korta_speed"], "9600") << "korta set the line's speed";
}

TEST_F(LineE2e, StartUpFailuresEndWithCodeOne)
{
    struct row {
        std::vector<std::string> args;
        std::vector<std::string> screen_in_order;
        const char* log_line;
    };
    const row rows[] = {
        {{"-s", "-b110", "--line=" + sim.path()},
         {" 110bps CAN NOT SET SPEED.\n"},
         " 110bps CAN NOT SET SPEED.\n"},
        {{"-s", "--line=/nonexistent"},
         {" /nonexistent: No such file or directory\n", "RS-232C CAN NOT INIT.\n"},
         "RS-232C CAN NOT INIT.\n"},
    };
    for (const row& r : rows) {
        e2e::korta run;
        ASSERT_TRUE(run.start(dir.path(), r.args));
        EXPECT_EQ(run.wait_exit(), 1) << run.plain_screen();
        std::string screen = run.plain_screen();
        // The search for each part begins where the one before it ended, so the parts must appear
        // in the given order and cannot overlap.
        size_t at = 0;
        for (const std::string& part : r.screen_in_order) {
            size_t found = screen.find(part, at);
            ASSERT_NE(found, std::string::npos) << part << " in\n" << screen;
            at = found + part.size();
        }
        EXPECT_NE(e2e::plain(run.log()).find(r.log_line), std::string::npos) << run.log();
        EXPECT_EQ(screen.find("INIT. CTRL-X"), std::string::npos) << "no banner";
    }
    // The second row names another path, so only the row with the refused speed could have raised
    // this count.
    EXPECT_EQ(sim.finish()["opens"], "0") << "a refused speed never opens the line";
}

TEST_F(LineE2e, StopPromptNoResumesYesEndsWithCodeTwo)
{
    ASSERT_TRUE(k.start(dir.path(), {"-s", "-b9600", "--line=" + sim.path()}));
    ASSERT_TRUE(k.wait_screen("PROTOCOL-B (SERVER)")) << k.plain_screen();
    k.type("\x18");
    ASSERT_TRUE(k.wait_screen("*** STOP ? *** y/[n]/c/s/z"));
    k.type("n");
    ASSERT_TRUE(k.wait_screen("*** RE-START *** \n")) << k.plain_screen();
    EXPECT_TRUE(k.running()) << "n goes on serving";
    // The first prompt stays in the screen text. Its length at this point serves as the start of
    // the later searches, which would otherwise match the old prompt at once.
    size_t resumed = k.plain_screen().size();
    k.type("\x18");
    ASSERT_TRUE(k.wait_screen("*** STOP ? *** y/[n]/c/s/z", 5000, resumed));
    k.type("Y");
    EXPECT_EQ(k.wait_exit(), 2) << k.plain_screen();
    std::string screen = k.plain_screen();
    size_t stop = screen.find("\n*** STOP *** ", resumed);
    ASSERT_NE(stop, std::string::npos) << screen;
    // The searched text is 14 characters long, so the blank is at 14, hh at 15-16, the colons at
    // 17 and 20, and ss ends at 22. The size is checked first because the next check indexes into
    // that range.
    ASSERT_GT(screen.size(), stop + 23);
    EXPECT_EQ(screen.substr(stop + 14, 1) + screen[stop + 17] + screen[stop + 20], " ::")
        << "the time stamp \" hh:mm:ss\" follows: " << screen.substr(stop);
    std::string log = e2e::plain(k.log());
    EXPECT_NE(log.find("*** STOP *** "), std::string::npos) << log;
    EXPECT_EQ(log.find("RE-START"), std::string::npos) << "the restart is for the screen only";
}

TEST_F(LineE2e, FinalWaitEndsOnlyOnceTheLastCharacterLeft)
{
    // A slow line: what korta sends takes its time on the wire.
    e2e::ncsim slow;
    // At 8N2 a character takes 11 bits, which is about 37 ms at 300 bits/s. An exit that did not
    // wait for the transmitter would come measurably before the last arrival.
    ASSERT_TRUE(slow.start({"--speed", "300", "--format", "8N2"})) << slow.error();
    std::string program = "%\nO0001\nG00X1.0\nM30\n%\n";
    dir.write("O0001", program);
    ASSERT_TRUE(k.start(dir.path(), {"-b300", "-a", "-n", "--line=" + slow.path(), "O0001"}));
    EXPECT_EQ(k.wait_exit(30000), 0) << k.plain_screen();
    auto summary = slow.finish();
    // An empty summary would give std::stol an empty string, on which it throws, so the test stops
    // here with ncsim's error instead.
    ASSERT_FALSE(summary.empty()) << slow.error();
    long received = std::stol(summary["rx_bytes"]);
    // Keeps the time comparison below from passing on a run that sent next to nothing.
    EXPECT_GE(received, 10) << k.plain_screen();
    long long last_arrival = std::stoll(summary["last_arrival_ns"]);
    EXPECT_GE(k.exit_ns(), last_arrival) << "korta left before its last character arrived";
    EXPECT_NE(k.log().find("END OF KRT"), std::string::npos) << k.log();
}

}  // namespace
