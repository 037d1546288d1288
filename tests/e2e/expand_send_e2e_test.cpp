// Sends with sub-program expansion against ncsim over a pseudo-terminal:
// the program korta read and checked before its first byte is what the
// controller gets, whatever happens to the files during the send; a
// program the controller would read differently gets nothing at all; and
// a call that cannot be made does not end the protocol A server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "harness.h"
#include "protocol_a_e2e.h"
#include "protocol_b_e2e.h"

namespace {

// A main program of 300 lines, then a call of SUB1, in the shape of a
// contour program that calls its finishing pass.
std::string main_program()
{
    std::string text = "%\nO0001\n";
    for (int i = 1; i <= 298; ++i)
        text += "G01X" + std::to_string(i) + ".Y" + std::to_string(300 - i) + ".\n";
    return text + "(C SUB1)\nM30\n%\n";
}

const std::string SUB1 = "%\nG00Z2.\nG01Z-1.F100\nG01X0Y0\nM99\n%\n";

TEST(ExpandSendE2e, TheProgramCheckedIsSentWhenItsFilesChangeDuringTheSend)
{
    e2e::work_dir dir;
    dir.write("MAIN.NC", main_program());
    dir.write("SUB1", SUB1);
    // The controller takes nothing at first: its buffer fills, its DC3
    // holds korta far before the call at line 301.
    e2e::ncsim sim;
    ASSERT_TRUE(sim.start({"--role", "controller", "--speed", "38400", "--flow", "dc", "--buffer",
                           "256", "--drain-cps", "-1", "--store", dir.path() + "/raw.bin",
                           "--wait-open", "--exit-on-close"}))
        << sim.error();
    e2e::korta k;
    ASSERT_TRUE(k.start(dir.path(), {"-b38400", "-d", "--line=" + sim.path(), "MAIN.NC"}));
    // The send itself starts (its FILE and START lines), not just the run.
    ASSERT_TRUE(k.wait_screen("Byte\n START MAIN.NC", 10000)) << k.plain_screen();
    ASSERT_EQ(unlink((dir.path() + "/SUB1").c_str()), 0);
    dir.write("MAIN.NC", "%\nO0002\nG01X1.\nM30\n%\n");
    sim.command("drain 0");
    EXPECT_EQ(k.wait_exit(30000), 0) << k.plain_screen();
    sim.finish();
    std::string sent = main_program();
    sent.replace(0, 2, "%\n(MAIN.NC)\n");
    sent.replace(sent.find("(C SUB1)\n"), 9, "NB1 \n( SUB1-001)\nG00Z2.\nG01Z-1.F100\nG01X0Y0\n");
    EXPECT_TRUE(dir.read("raw.bin") == pb::iso(sent)) << dir.read("raw.bin").size() << " bytes";
    const std::string screen = k.plain_screen();
    EXPECT_EQ(screen.find("NOFILE"), std::string::npos) << screen;
    EXPECT_NE(
        screen.find("SEND(B) SUB MODE END MAIN.NC " + std::to_string(sent.size()) + "Byte 100%"),
        std::string::npos)
        << screen;
    // The copy the send went out from is gone.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"MAIN.NC", "raw.bin", "korta.LOG"}));
}

// A macro program sent in EIA: "=" has no EIA code, so the controller would
// read "#10000 100". Nothing goes out, and the message says where.
TEST(ExpandSendE2e, AProgramEiaWouldChangeIsRefusedBeforeItsFirstByte)
{
    e2e::work_dir dir;
    dir.write("PROG.NC", "%\nO0001 (MACRO)\n#10000=100\nM98 P#10000\nM30\n%\n");
    e2e::ncsim sim;
    ASSERT_TRUE(sim.start({"--role", "controller", "--speed", "38400", "--flow", "dc", "--store",
                           dir.path() + "/raw.bin", "--wait-open", "--exit-on-close"}))
        << sim.error();
    e2e::korta k;
    ASSERT_TRUE(k.start(dir.path(), {"-b38400", "-e", "-d", "--line=" + sim.path(), "PROG.NC"}));
    EXPECT_EQ(k.wait_exit(30000), 1) << k.plain_screen();
    auto summary = sim.finish();
    EXPECT_EQ(summary["rx_bytes"], "0");
    EXPECT_EQ(dir.read("raw.bin"), "");
    const std::string screen = k.plain_screen();
    EXPECT_NE(screen.find(" CODE_ERR PROG.NC LINE 3 COLUMN 7: \"=\" GOES OUT AS A BLANK IN EIA\n"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("SEND(B) SUB MODE END PROG.NC 0Byte 0%"), std::string::npos) << screen;
}

// A comment with "&" and words after it is a call with arguments, which
// needs MCATMAC: the request gets RST with the file and the line, and the
// server serves the next one.
TEST(ExpandSendE2e, ACallThatCannotBeMadeLeavesTheProtocolAServerServing)
{
    pa_e2e::dirs d;
    d.work.write("BAD.NC",
                 "%\nO0001\nN35 Z1. M08 (INITIAL CLEARANCE HEIGHT & COOLANT ON)\nM30\n%\n");
    d.work.write("GOOD.NC", pa_e2e::small_program(2));
    e2e::ncsim sim;
    ASSERT_TRUE(pa_e2e::start_sim(sim, d, "proto-a-host", {"--gtd", "BAD.NC", "--gtd", "GOOD.NC"}))
        << sim.error();
    e2e::korta k;
    ASSERT_TRUE(k.start(d.work.path(), {"-S", "-b38400", "--line=" + sim.path()}));
    EXPECT_TRUE(k.wait_screen("SEND(A) SUB MODE END GOOD.NC", 20000)) << k.plain_screen();
    // ncsim stores the program at korta's EOD.
    const std::string good_end = "M30\n%\n";
    for (int i = 0; i < 200 && !d.stored("GOOD.NC").ends_with(good_end); ++i)
        usleep(100 * 1000);
    EXPECT_TRUE(d.stored("GOOD.NC").ends_with(good_end)) << d.stored("GOOD.NC");
    EXPECT_NE(d.stored("GOOD.NC").find("G01 X39. Y2.\n"), std::string::npos) << d.stored("GOOD.NC");
    const std::string screen = k.plain_screen();
    EXPECT_NE(screen.find("Cant read MCATMAC : NO FILE\n CALLED FROM BAD.NC LINE 3\n"),
              std::string::npos)
        << screen;
    EXPECT_TRUE(k.running());
    k.type("\x18");
    ASSERT_TRUE(k.wait_screen("*** STOP ? ***")) << k.plain_screen();
    k.type("y");
    EXPECT_EQ(k.wait_exit(), 2) << k.plain_screen();
    auto summary = sim.finish();
    EXPECT_EQ(summary["pa_results"], "GTD BAD.NC:RST GTD GOOD.NC:EOD");
}

}  // namespace
