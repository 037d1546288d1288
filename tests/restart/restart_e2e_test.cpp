// Restarts end to end: korta against ncsim's tape reader over a
// pseudo-terminal. The reader must store exactly "%", the name comment, the
// program's first line when it names the program, the preamble and the
// program from the restart block on, in the run's tape code; a refused or
// declined restart puts nothing on the line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "protocol_b_e2e.h"

namespace {

std::string data(const std::string& name)
{
    std::string here = __FILE__;
    return e2e::read_file(here.substr(0, here.rfind('/')) + "/../data/" + name);
}

// cameo.nc in "%" lines, as the tests send it; its first line is empty.
std::string cameo()
{
    return "%\n" + data("camotics/cameo.nc").substr(1);
}

// The text from the block that begins with start to the end.
std::string from_block(const std::string& program, const std::string& start)
{
    size_t at = program.find("\n" + start);
    return at == std::string::npos ? "" : program.substr(at + 1);
}

const char cameo_preamble[] = "%\n"
                              "(CAMEO.NC)\n"
                              "G21 (FROM LINE 2)\n"
                              "G17 (FROM LINE 2)\n"
                              "G40 (FROM LINE 2)\n"
                              "T1 M06 (FROM LINE 3)\n"
                              "M03 (FROM LINE 4)\n"
                              "M08 (FROM LINE 5)\n"
                              "F300 (FROM LINE 6)\n"
                              "G00 G90 G43 H1 Z2. (CLEARANCE FROM LINE 5)\n"
                              "G00 G90 X-75. Y75.047 (POSITION FROM LINE 35000)\n"
                              "G00 G90 Z-6. (POSITION FROM LINE 34999)\n"
                              "G90 (FROM LINE 2)\n"
                              "G01 (FROM LINE 6)\n";

const char mill_preamble_n290[] = "%\n"
                                  "( MILL)\n"
                                  "O0100 (MILL TEST PLATE)\n"
                                  "G21 (FROM LINE 3)\n"
                                  "G17 (FROM LINE 3)\n"
                                  "G40 (FROM LINE 3)\n"
                                  "G94 (FROM LINE 3)\n"
                                  "G55 (FROM LINE 19)\n"
                                  "G64 (FROM LINE 3)\n"
                                  "T2 M06 (FROM LINE 30)\n"
                                  "S1500 (FROM LINE 31)\n"
                                  "M04 (FROM LINE 31)\n"
                                  "M09 (FROM LINE 28)\n"
                                  "F80. (FROM LINE 22)\n"
                                  "G00 G90 G43 H1 Z25. (CLEARANCE FROM LINE 27)\n"
                                  "G00 G90 X5. Y5. (POSITION FROM LINE 26)\n"
                                  "G90 (FROM LINE 27)\n"
                                  "G00 (FROM LINE 27)\n";

class RestartEndToEnd : public ::testing::Test {
protected:
    // Starts the tape reader in code (iso, eia, ascii) storing into raw.bin.
    void start_reader(const std::string& code, const std::string& flow)
    {
        ASSERT_TRUE(sim.start({"--role", "tape", "--speed", "38400", "--flow", flow, "--code", code,
                               "--store", dir.path() + "/raw.bin", "--wait-open", "--read"}))
            << sim.error();
    }
    void start_korta(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"-b38400", "--line=" + sim.path()});
        ASSERT_TRUE(k.start(dir.path(), args));
    }
    e2e::work_dir dir;
    e2e::ncsim sim;
    e2e::korta k;
};

// ISO with DC flow, answered beforehand: the reader stores exactly the
// restart, and the screen and the log show what was sent.
TEST_F(RestartEndToEnd, CameoIsoConfirmedByOption)
{
    const std::string program = cameo();
    dir.write("CAMEO.NC", program);
    start_reader("iso", "dc");
    start_korta({"-d", "--from=N35000", "--confirm-restart", "CAMEO.NC"});
    EXPECT_EQ(k.wait_exit(60000), 0) << k.plain_screen();
    auto summary = sim.wait_exit(10000);
    const std::string expected = cameo_preamble + from_block(program, "N35000 ");
    const std::string raw = dir.read("raw.bin");
    EXPECT_EQ(raw.size(), expected.size());
    EXPECT_TRUE(raw == pb::iso(expected));
    EXPECT_EQ(summary["tape_parity_errors"], "0");
    const std::string log = e2e::plain(k.log());
    EXPECT_NE(log.find("RESTART CAMEO.NC FROM LINE 35001:\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  G00 G90 X-75. Y75.047 (POSITION FROM LINE 35000)\n  G00 G90 Z-6."),
              std::string::npos);
    EXPECT_NE(log.find("  N35000 Y75.297\n  N35001 X-20.25\n"), std::string::npos);
    EXPECT_NE(log.find("*** RESTART *** --confirm-restart"), std::string::npos);
}

// EIA with a paper-tape leader, the operator typing y at the question: the
// leader comes after the answer; the called file is expanded in the rest.
TEST_F(RestartEndToEnd, MillEiaAnsweredAtTheKeyboard)
{
    const std::string mill = data("restart/MILL.NC");
    dir.write("MILL", mill);
    dir.write("B:1001", data("restart/MILL_SUB.NC"));
    start_reader("eia", "dc93");
    start_korta({"-e", "-D", "-t", "--from-line=32", "MILL"});
    ASSERT_TRUE(k.wait_screen("*** RESTART ? *** y/[n]", 10000)) << k.plain_screen();
    const std::string screen = k.plain_screen();
    EXPECT_NE(screen.find("  G00 G90 X5. Y5. (POSITION FROM LINE 26)\n"), std::string::npos);
    EXPECT_NE(screen.find("  N290 G54 G00 X20. Y20.\n  N300 G43 H2 Z30. M07\n"), std::string::npos);
    k.type("y");
    EXPECT_EQ(k.wait_exit(60000), 0) << k.plain_screen();
    sim.wait_exit(10000);
    std::string rest = from_block(mill, "N290 ");
    rest.replace(rest.find("(C B:1001)\n"), 11,
                 "N1001 \n(B:1001-001)\n" + from_block(data("restart/MILL_SUB.NC"), "N1010 "));
    rest.erase(rest.find("M99\n%\n"), 6);
    std::string feed(400, '\x10');
    EXPECT_EQ(dir.read("raw.bin"),
              "\x12" + feed + pb::eia(mill_preamble_n290 + rest) + feed + "\x14");
}

// n at the question, and a refused restart: nothing reaches the line.
TEST_F(RestartEndToEnd, DeclinedOrRefusedSendsNothing)
{
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* keys;
        int code;
        const char* screen;
    } cases[] = {
        {"declined", {"--from=N35000", "CAMEO.NC"}, "n", 2, "*** NO RESTART ***"},
        {"not found",
         {"--from=N35999", "CAMEO.NC"},
         "",
         1,
         "RESTART REFUSED: THE BLOCK IS NOT IN THE PROGRAM (N35999)"},
        {"inside a canned cycle",
         {"--from=N320", "MILL"},
         "",
         1,
         "RESTART REFUSED: THE BLOCK REPEATS A CANNED CYCLE AT LINE 34"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::work_dir here;
        here.write("CAMEO.NC", cameo());
        here.write("MILL", data("restart/MILL.NC"));
        here.write("B:1001", data("restart/MILL_SUB.NC"));
        e2e::ncsim reader;
        ASSERT_TRUE(
            reader.start({"--role", "tape", "--speed", "38400", "--flow", "dc", "--code", "iso",
                          "--store", here.path() + "/raw.bin", "--wait-open", "--read"}))
            << reader.error();
        std::vector<std::string> args = {"-b38400", "-d", "--line=" + reader.path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        e2e::korta run;
        ASSERT_TRUE(run.start(here.path(), args));
        if (c.keys[0] != '\0') {
            ASSERT_TRUE(run.wait_screen("*** RESTART ? ***", 10000)) << run.plain_screen();
            run.type(c.keys);
        }
        EXPECT_EQ(run.wait_exit(30000), c.code) << run.plain_screen();
        auto summary = reader.finish();
        EXPECT_EQ(summary["tape_read_bytes"], "0");
        EXPECT_EQ(here.read("raw.bin"), "");
        EXPECT_NE(run.plain_screen().find(c.screen), std::string::npos) << run.plain_screen();
        EXPECT_NE(e2e::plain(run.log()).find(c.screen), std::string::npos);
    }
}

}  // namespace
