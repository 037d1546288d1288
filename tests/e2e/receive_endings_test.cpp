// How receptions end, end to end: a reception that brought nothing
// replaces nothing; the tape server's programs go under their numbers, or
// under free forms of the name, never over another file, also without a
// stop code; and the log holds each message while korta still runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "protocol_b_e2e.h"

namespace {

// The file of a reception that starts and stops at "%".
std::string stored(const std::string& body)
{
    return pb::with_crlf("%\n" + body) + "%";
}

// -r -p stopped before the controller punched anything, by the controller
// hanging up or by the operator: the old program stays, and nothing is
// left beside it.
TEST(ReceiveEndings, AnEmptyReceptionWithoutAStopCodeReplacesNothing)
{
    struct row {
        const char* name;
        bool operator_stops;
        int exit_code;
    };
    const row rows[] = {{"the controller hangs up", false, 1}, {"Ctrl-X y", true, 2}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        e2e::work_dir dir;
        dir.write("PROG.NC", "%\r\nO0001\r\nM30\r\n%");
        e2e::ncsim sim;
        std::vector<std::string> steps = {"--role", "tape", "--speed", "38400", "--wait-open"};
        if (r.operator_stops)
            steps.insert(steps.end(), {"--wait-closed"});
        else
            steps.insert(steps.end(), {"--delay", "500"});
        ASSERT_TRUE(sim.start(steps)) << sim.error();
        e2e::korta k;
        ASSERT_TRUE(k.start(dir.path(), {"-b38400", "-r", "-p", "--line=" + sim.path(), "PROG.NC"}));
        ASSERT_TRUE(k.wait_screen("RECV(B) START PROG.NC", 10000)) << k.plain_screen();
        if (r.operator_stops) {
            k.type("\x18");
            ASSERT_TRUE(k.wait_screen("*** STOP ? ***")) << k.plain_screen();
            k.type("y");
        }
        EXPECT_EQ(k.wait_exit(), r.exit_code) << k.plain_screen();
        EXPECT_EQ(dir.read("PROG.NC"), "%\r\nO0001\r\nM30\r\n%");
        EXPECT_EQ(access((dir.path() + "/KORTA000.TMP").c_str(), F_OK), -1);
        EXPECT_NE(k.plain_screen().find("NO DATA RECEIVED, PROG.NC LEFT AS IT WAS\n"),
                  std::string::npos)
            << k.plain_screen();
        sim.finish();
    }
}

// Two programs without a number, received one after the other: the second
// does not overwrite the first.
TEST(ReceiveEndings, ProgramsWithoutANumberNeverOverwriteEachOther)
{
    e2e::work_dir dir;
    const std::string programs[] = {"(FIRST)\nG00 X1.0\nM30\n", "(SECOND)\nG00 X2.0\nM30\n"};
    for (const std::string& program : programs) {
        dir.write("PUNCH.NC", program);
        e2e::ncsim sim;
        ASSERT_TRUE(sim.start({"--role", "tape", "--speed", "38400", "--code", "iso", "--flow",
                               "none", "--wait-open", "--punch", dir.path() + "/PUNCH.NC",
                               "--wait-closed"}))
            << sim.error();
        e2e::korta k;
        ASSERT_TRUE(k.start(dir.path(), {"-b38400", "-r", "--name-by-number=.NC", "-l",
                                         "--line=" + sim.path()}));
        EXPECT_EQ(k.wait_exit(30000), 0) << k.plain_screen();
        sim.wait_exit(5000);
    }
    EXPECT_EQ(dir.read("KORTATMP.DAT"), stored(programs[0]));
    EXPECT_EQ(dir.read("KORTATMP-1.DAT"), stored(programs[1]));
    const std::string log = e2e::plain(dir.read("korta.LOG"));
    EXPECT_NE(log.find("NO PROGRAM NUMBER, STORED AS KORTATMP.DAT\nRECV(B) END KORTATMP.DAT "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("NO PROGRAM NUMBER, STORED AS KORTATMP-1.DAT\nRECV(B) END KORTATMP-1.DAT "),
              std::string::npos)
        << log;
}

// The tape server without a stop code (-s -p): the "%" that told the code
// is the program's first character, so the program is stored whole and
// under its number when the controller's line drops. The controller hangs
// up once korta has echoed the whole program (-o).
TEST(ReceiveEndings, TapeServerWithoutAStopCodeNamesTheProgramByNumber)
{
    e2e::work_dir dir;
    const std::string program = "O1234 (SHAFT)\nG00 X1.0\nM30\n";
    dir.write("A.NC", program);
    dir.write("PROG.NC", "SERVED\r\n");
    e2e::ncsim sim;
    ASSERT_TRUE(sim.start({"--role", "tape", "--speed", "38400", "--code", "iso", "--flow", "none",
                           "--leader", "0", "--wait-open", "--punch", dir.path() + "/A.NC",
                           "--delay", "60000"}))
        << sim.error();
    e2e::korta k;
    ASSERT_TRUE(k.start(dir.path(), {"-b38400", "-s", "-p", "-o", "--name-by-number=.NC",
                                     "--line=" + sim.path(), "PROG.NC"}));
    ASSERT_TRUE(k.wait_screen("M30\n%", 10000)) << k.plain_screen();
    sim.finish();
    EXPECT_EQ(k.wait_exit(), 1) << k.plain_screen();
    EXPECT_EQ(dir.read("O1234.NC"), stored(program));
    EXPECT_EQ(dir.read("PROG.NC"), "SERVED\r\n");
    EXPECT_NE(k.plain_screen().find("PROGRAM O1234 STORED AS O1234.NC\n"), std::string::npos)
        << k.plain_screen();
}

// Each message is in korta.LOG as soon as the screen shows it, while korta
// runs: a crash or a kill loses none of them.
TEST(ReceiveEndings, TheLogHoldsEachMessageWhileKortaRuns)
{
    e2e::work_dir dir;
    const std::string program = "O0042\nG00 X1.0\nM30\n";
    dir.write("A.NC", program);
    e2e::ncsim sim;
    ASSERT_TRUE(sim.start({"--role", "tape", "--speed", "38400", "--code", "iso", "--flow", "none",
                           "--wait-open", "--punch", dir.path() + "/A.NC", "--delay",
                           "60000"}))
        << sim.error();
    e2e::korta k;
    ASSERT_TRUE(k.start(dir.path(), {"-b38400", "-s", "--line=" + sim.path(), "R.NC"}));
    ASSERT_TRUE(k.wait_screen("RECV(B) END R.NC", 10000)) << k.plain_screen();
    // The log copy follows the screen's within the same message.
    std::string log;
    for (int waited = 0; waited < 5000; waited += 10) {
        log = e2e::plain(k.log());
        if (log.find("RECV(B) END R.NC ") != std::string::npos)
            break;
        usleep(10000);
    }
    EXPECT_NE(log.find("PROTOCOL-B (SERVER)  MODE\n"), std::string::npos) << log;
    EXPECT_NE(log.find("RECV(B) END R.NC "), std::string::npos) << log;
    EXPECT_TRUE(k.running()) << "the log was read while korta ran";
    k.type("\x18");
    ASSERT_TRUE(k.wait_screen("*** STOP ? ***")) << k.plain_screen();
    k.type("y");
    EXPECT_EQ(k.wait_exit(), 2) << k.plain_screen();
    EXPECT_EQ(dir.read("R.NC"), stored(program));
    sim.finish();
}

}  // namespace
