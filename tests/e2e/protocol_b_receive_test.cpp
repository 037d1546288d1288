// Protocol B receptions end to end: ncsim punches a real program in each
// code, korta recognises the code, stores the text and ends at the stop
// code; with -p it stores every byte until the operator ends the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "protocol_b_e2e.h"

namespace {

struct receive_case {
    const char* name;
    std::string program;            // what ncsim punches
    const char* code;               // ncsim's --code
    std::vector<std::string> korta; // korta's options besides -r
    std::vector<std::string> sim;   // ncsim's flow options
    std::string define;             // korta's CODE DEFINE line
    std::string stored;             // the file korta must write
};

std::string genes()
{
    return pb::head_lines(pb::sample("genes-encoder.ngc"), 4000);
}
std::string cat_head()
{
    return pb::head_lines(pb::sample("tiny_cat_outline.ngc"), 4000);
}
std::string cameo_head()
{
    return pb::head_lines(pb::sample("cameo.nc").substr(1), 4000);
}

// The file of a reception that starts and stops at "%".
std::string stored(const std::string& body)
{
    return pb::with_crlf("%\n" + body) + "%";
}

void PrintTo(const receive_case& c, std::ostream* os)
{
    *os << c.name;
}

class ProtocolBReceive : public ::testing::TestWithParam<receive_case> {
};

TEST_P(ProtocolBReceive, StoresTheProgramPunched)
{
    const receive_case& c = GetParam();
    e2e::work_dir dir;
    dir.write("PUNCH.NC", c.program);
    std::vector<std::string> sim_args = {"--role", "tape", "--speed", "38400", "--code", c.code};
    sim_args.insert(sim_args.end(), c.sim.begin(), c.sim.end());
    // The tape starts once korta's open has flushed its input, and the line
    // stays up until korta has closed it: what korta takes is not cut by the
    // timing.
    sim_args.insert(sim_args.end(), {"--wait-flushes", "1", "--punch", dir.path() + "/PUNCH.NC",
                                     "--wait-closed"});
    e2e::ncsim sim;
    ASSERT_TRUE(sim.start(sim_args)) << sim.error();
    std::vector<std::string> args = {"-b38400", "-r", "--line=" + sim.path()};
    args.insert(args.end(), c.korta.begin(), c.korta.end());
    args.push_back("RECV.NC");
    e2e::korta k;
    ASSERT_TRUE(k.start(dir.path(), args));
    EXPECT_EQ(k.wait_exit(30000), 0) << k.plain_screen();
    // The file ends at the stop code: the blank tape after it is not kept.
    const std::string file = dir.read("RECV.NC");
    EXPECT_TRUE(file == c.stored) << file.size() << " bytes, " << c.stored.size() << " expected";
    const std::string screen = k.plain_screen();
    size_t define = screen.find(c.define);
    size_t stop = screen.find("\nSTOP CODE DEFINE\n");
    size_t end = screen.find("RECV(B) END RECV.NC " + std::to_string(file.size()) + "Byte ");
    EXPECT_NE(define, std::string::npos) << screen;
    EXPECT_LT(define, stop);
    EXPECT_LT(stop, end);
    EXPECT_NE(end, std::string::npos) << screen;
    EXPECT_NE(e2e::plain(k.log()).find("RECV(B) END RECV.NC "), std::string::npos);
    sim.wait_exit(5000);
    EXPECT_EQ(sim.exit_code(), 0) << sim.error();
}

INSTANTIATE_TEST_SUITE_P(Codes, ProtocolBReceive,
                         ::testing::Values(receive_case{"IsoDcFlow",
                                                        genes(),
                                                        "iso",
                                                        {"-d"},
                                                        {"--flow", "none", "--obey"},
                                                        "ISO CODE DEFINE \n",
                                                        stored(genes())},
                                           receive_case{"EiaDc93Flow",
                                                        cat_head(),
                                                        "eia",
                                                        {"-D"},
                                                        {"--flow", "none", "--obey"},
                                                        "EIA CODE DEFINE \n",
                                                        stored(pb::eia_read_back(cat_head()))},
                                           receive_case{"AsciiNoFlow",
                                                        cameo_head(),
                                                        "ascii",
                                                        {},
                                                        {"--flow", "none"},
                                                        "ASCII CODE DEFINE \n",
                                                        stored(cameo_head())}),
                         [](const ::testing::TestParamInfo<receive_case> &p) {
                             return std::string(p.param.name);
                         });

// With -p nothing is detected and nothing ends the reception but the
// operator: every byte punched is stored, the leader's NULs and both "%"
// included.
TEST(ProtocolBReceiveNoStopCode, StoresEveryByte)
{
    e2e::work_dir dir;
    // The tape is made to fill the file to 2000 bytes: the kilobyte
    // display's dot for the second thousand ("1KB.") comes with the last.
    const std::string blank(5, '\0');
    std::string body = pb::head_lines(pb::sample("genes-encoder.ngc"), 1800);
    const size_t stored_size = 2 * blank.size() + pb::with_crlf("%\n" + body + "\n").size() + 1;
    body += "(" + std::string(2000 - stored_size - 2, 'X') + ")\n";
    dir.write("PUNCH.NC", body);
    const std::string want = blank + pb::with_crlf("%\n" + body) + "%" + blank;
    ASSERT_EQ(want.size(), 2000u);
    e2e::ncsim sim;
    ASSERT_TRUE(sim.start({"--role", "tape", "--speed", "38400", "--code", "iso", "--leader", "5",
                           "--flow", "none", "--obey", "--wait-open", "--punch",
                           dir.path() + "/PUNCH.NC", "--delay", "30000"}))
        << sim.error();
    e2e::korta k;
    ASSERT_TRUE(
        k.start(dir.path(), {"-b38400", "-r", "-p", "-d", "--line=" + sim.path(), "RECV.NC"}));
    ASSERT_TRUE(k.wait_screen("1KB.", 20000)) << k.plain_screen();
    k.type("\x18");
    ASSERT_TRUE(k.wait_screen("*** STOP ? ***")) << k.plain_screen();
    k.type("y");
    EXPECT_EQ(k.wait_exit(), 2) << k.plain_screen();
    const std::string file = dir.read("RECV.NC");
    EXPECT_EQ(file.size(), want.size());
    EXPECT_TRUE(file == want);
    const std::string screen = k.plain_screen();
    EXPECT_EQ(screen.find("CODE DEFINE"), std::string::npos) << screen;
    sim.finish();
}

// With the code fixed by an option the controller's leader and its own
// first "%" are passed over; the program is stored once, up to the stop
// code.
TEST(ProtocolBReceiveFixedCode, SkipsTheLeaderAndStoresTheProgramOnce)
{
    struct fixed_case {
        const char* option;
        const char* code;
        std::string program, stored;
    };
    const fixed_case cases[] = {{"-i", "iso", genes(), stored(genes())},
                                {"-e", "eia", cat_head(), stored(pb::eia_read_back(cat_head()))}};
    for (const fixed_case& c : cases) {
        SCOPED_TRACE(c.option);
        e2e::work_dir dir;
        dir.write("PUNCH.NC", c.program);
        e2e::ncsim sim;
        ASSERT_TRUE(sim.start({"--role", "tape", "--speed", "38400", "--code", c.code, "--flow",
                               "none", "--obey", "--wait-open", "--punch",
                               dir.path() + "/PUNCH.NC", "--wait-closed"}))
            << sim.error();
        e2e::korta k;
        ASSERT_TRUE(k.start(dir.path(), {"-b38400", "-r", "-d", c.option, "--line=" + sim.path(),
                                         "RECV.NC"}));
        EXPECT_EQ(k.wait_exit(30000), 0) << k.plain_screen();
        const std::string file = dir.read("RECV.NC");
        EXPECT_TRUE(file == c.stored) << file.substr(0, 80);
        EXPECT_EQ(k.plain_screen().find("CODE DEFINE \n"), std::string::npos);
        sim.wait_exit(5000);
        EXPECT_EQ(sim.exit_code(), 0) << sim.error();
    }
}

// The tape server with --name-by-number collects the programs a controller
// punches, each under its number: a second O1234 does not overwrite the
// first, and a program without a number goes under the usual name.
TEST(ProtocolBReceiveByNumber, TapeServerStoresEachProgramUnderItsNumber)
{
    e2e::work_dir dir;
    const std::string first = "O1234 (FIRST)\nG00 X1.0\nM30\n";
    const std::string again = "O1234 (AGAIN)\nG00 X2.0\nM30\n";
    const std::string plain = pb::head_lines(pb::sample("tiny_cat_outline.ngc"), 1500);
    dir.write("A.NC", first);
    dir.write("B.NC", again);
    dir.write("C.NC", plain);
    // Each open of korta's line discards what came before, and the server
    // opens it again after each program: each tape waits for that open's
    // flush of korta's input, and the controller's end closes after the last.
    e2e::ncsim sim;
    ASSERT_TRUE(sim.start({"--role", "tape", "--speed", "38400", "--code", "iso", "--flow", "none",
                           "--wait-flushes", "1", "--punch", dir.path() + "/A.NC", "--wait-flushes", "2",
                           "--punch", dir.path() + "/B.NC", "--wait-flushes", "3", "--punch",
                           dir.path() + "/C.NC", "--wait-flushes", "4"}))
        << sim.error();
    e2e::korta k;
    ASSERT_TRUE(k.start(dir.path(), {"-b38400", "-s", "--name-by-number=.NC",
                                     "--line=" + sim.path()}));
    sim.wait_exit(45000);
    ASSERT_EQ(sim.exit_code(), 0) << sim.error();
    // The controller's end has closed: the server ends with the line fault.
    EXPECT_EQ(k.wait_exit(30000), 1) << k.plain_screen();
    EXPECT_EQ(dir.read("O1234.NC"), stored(first));
    EXPECT_EQ(dir.read("O1234-1.NC"), stored(again));
    EXPECT_EQ(dir.read("KORTATMP.DAT"), stored(plain));
    const std::string log = e2e::plain(k.log());
    size_t at = 0;
    for (const char* part : {"PROGRAM O1234 STORED AS O1234.NC", "RECV(B) END O1234.NC ",
                             "PROGRAM O1234 STORED AS O1234-1.NC", "RECV(B) END O1234-1.NC ",
                             "NO PROGRAM NUMBER, STORED AS KORTATMP.DAT",
                             "RECV(B) END KORTATMP.DAT "}) {
        size_t found = log.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << "\n" << log;
        at = found + 1;
    }
}

} // namespace
