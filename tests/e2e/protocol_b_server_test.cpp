// The protocol B server end to end: in one run the controller punches a
// program, asks for it back with DC1, and punches another, which korta
// receives in the code it then uses; Ctrl-X and y end the run.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "protocol_b_e2e.h"

namespace {

TEST(ProtocolBServer, ReceiveSendBackReceiveAgain)
{
    e2e::work_dir dir;
    const std::string first = pb::head_lines(pb::sample("genes-encoder.ngc"), 1500);
    const std::string second = pb::head_lines(pb::sample("tiny_cat_outline.ngc"), 1500);
    dir.write("FIRST.NC", first);
    dir.write("SECOND.NC", second);
    // Each open of korta's line discards what came before, and the server
    // opens it again after each transfer and on the DC1 that asks for a
    // send: each step of the controller waits for the open's flush of
    // korta's input (1: the start, 2: after the first tape, 4: after the
    // send, 5: after the second tape), and its end closes after the last.
    e2e::ncsim sim;
    ASSERT_TRUE(sim.start({"--role",
                           "tape",
                           "--speed",
                           "38400",
                           "--flow",
                           "none",
                           "--store",
                           dir.path() + "/raw.bin",
                           "--wait-flushes",
                           "1",
                           "--code",
                           "iso",
                           "--punch",
                           dir.path() + "/FIRST.NC",
                           "--wait-flushes",
                           "2",
                           "--code",
                           "auto",
                           "--request",
                           "--wait-flushes",
                           "4",
                           "--code",
                           "eia",
                           "--punch",
                           dir.path() + "/SECOND.NC",
                           "--wait-flushes",
                           "5"}))
        << sim.error();
    e2e::korta k;
    ASSERT_TRUE(k.start(dir.path(), {"-b38400", "-s", "-n", "--line=" + sim.path(), "PROG.NC"}));
    auto summary = sim.wait_exit(45000);
    if (sim.exit_code() != 0) {
        sim.command("stats");
        sim.wait_output("korta_flushes=", 1000);
    }
    ASSERT_EQ(sim.exit_code(), 0) << sim.error() << "\nncsim:\n"
                                  << sim.output() << "\nkorta:\n"
                                  << k.plain_screen();
    // The controller's end has closed: the server ends with the line fault.
    EXPECT_EQ(k.wait_exit(30000), 1) << k.plain_screen();
    EXPECT_NE(k.plain_screen().find("DSR(DR) not ready !!"), std::string::npos);

    const std::string screen = k.plain_screen();
    const char* in_order[] = {"ISO CODE DEFINE \n",
                              "RECV(B) START PROG.NC ",
                              "STOP CODE DEFINE\n",
                              "RECV(B) END PROG.NC ",
                              "D1 CODE DEFINE \n",
                              "SEND(B) NO_SUB MODE START PROG.NC ",
                              "SEND(B) NO_SUB MODE END PROG.NC ",
                              "EIA CODE DEFINE \n",
                              "RECV(B) END PROG.NC ",
                              "*** STOP *** "};
    size_t at = 0;
    for (const char* part : in_order) {
        size_t found = screen.find(part, at);
        ASSERT_NE(found, std::string::npos) << "missing after " << at << ": " << part << "\n"
                                            << screen;
        at = found + 1;
    }
    // The program sent back is the first one as korta stored it, in ISO,
    // the code the controller last punched in, up to its stop code.
    const std::string sent_back = pb::iso("%\n" + first + "%");
    const std::string raw = dir.read("raw.bin");
    ASSERT_GE(raw.size(), sent_back.size());
    EXPECT_TRUE(raw.compare(0, sent_back.size(), sent_back) == 0);
    EXPECT_EQ(raw.find_first_not_of('\0', sent_back.size()), std::string::npos);
    EXPECT_EQ(summary["tape_reads"], "1");
    EXPECT_EQ(summary["tape_parity_errors"], "0");
    EXPECT_EQ(summary["tape_code"], "iso");
    // The file holds the second program, received in EIA.
    const std::string want = pb::with_crlf("%\n" + pb::eia_read_back(second)) + "%";
    EXPECT_TRUE(dir.read("PROG.NC") == want);
}

}  // namespace
