// Protocol B sends of real programs to ncsim's tape reader over a
// pseudo-terminal: what the reader stored must be exactly the codes korta
// should have sent, parity included, in each code and flow mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "protocol_b_e2e.h"

namespace {

struct send_case {
    const char* name;
    std::string program;            // the file korta sends
    std::vector<std::string> korta; // korta's options
    std::vector<std::string> sim;   // ncsim's options
    std::string expected;           // the bytes the reader must store
    long stops = 0;                 // pauses of the reader that must find korta stopped
};

std::string genes()
{
    return pb::sample("genes-encoder.ngc");
}
std::string cat_head()
{
    return pb::head_lines(pb::sample("tiny_cat_outline.ngc"), 6000);
}
std::string cameo_head()
{
    // The first line of cameo.nc is empty; the slice starts at N1.
    std::string text = pb::sample("cameo.nc").substr(1);
    return pb::head_lines(text, 5000);
}
std::string cameo_program()
{
    return "%\n" + cameo_head() + "%\n";
}

std::string pocket()
{
    return pb::sjis_sample("O2001.NC");
}

// The pocket program as ISO: each byte of its Shift JIS comments, which
// has no ISO code, goes out as the ISO space.
std::string pocket_iso()
{
    std::string text = pb::without_cr(pocket());
    for (char& c : text)
        if ((c & 0x80) != 0)
            c = ' ';
    return pb::iso(text);
}

std::string feed(const std::string& space)
{
    std::string out;
    for (int i = 0; i < 400; ++i)
        out += space;
    return out;
}

std::vector<send_case> cases()
{
    return {
        // ISO with DC flow (DC3 0x13); after every 700 characters the
        // reader pauses until its buffer has stopped korta, and 40 ms more:
        // every pause that has 64 characters left after it is a stop (a
        // sender silent for 2 s would end one without).
        {"IsoDcFlow",
         genes(),
         {"-n", "-d"},
         {"--flow", "dc", "--code", "iso", "--buffer", "128", "--high", "64", "--pause-every",
          "700", "--pause-after-stop", "40", "--quiet", "2000"},
         pb::iso(genes()),
         static_cast<long>(pb::iso(genes()).size() - 64) / 700},
        // EIA with the NC's DC3 0x93, the reader pausing as above.
        {"EiaDc93Flow",
         cat_head(),
         {"-n", "-e", "-D"},
         {"--flow", "dc93", "--code", "eia", "--buffer", "128", "--high", "64", "--pause-every",
          "700", "--pause-after-stop", "40", "--quiet", "2000"},
         pb::eia(cat_head()),
         static_cast<long>(pb::eia(cat_head()).size() - 64) / 700},
        // ASCII with -q: korta must not wait for a first DC1.
        {"AsciiNoFirstDc1",
         cameo_head(),
         {"-n", "-a", "-q"},
         {"--flow", "dc93", "--no-start-dc1", "--code", "ascii"},
         cameo_head()},
        // Flow 0: the modem lines only (a pseudo-terminal has none).
        {"IsoRtsCts", genes(), {"-n"}, {"--flow", "rts", "--code", "iso"}, pb::iso(genes())},
        // Sub-program expansion of a program it leaves as it is.
        {"IsoExpandedUnchanged",
         cameo_program(),
         {"-K", "-d"},
         {"--flow", "dc", "--code", "iso"},
         pb::iso(cameo_program())},
        // Japanese comments in a program sent with expansion.
        {"IsoExpandedShiftJis",
         pocket(),
         {"-K", "-d"},
         {"--flow", "dc", "--code", "iso"},
         pocket_iso()},
        // Paper-tape leader and trailer with DC2 and DC4.
        {"IsoTapeFeed",
         "%\nO0001\nG01X1.\nM30\n%\n",
         {"-n", "-t", "-d"},
         {"--flow", "dc", "--code", "iso"},
         "\x12" + feed("\xA0") + pb::iso("%\nO0001\nG01X1.\nM30\n%\n") + feed("\xA0") + "\x14"},
        {"EiaTapeFeed",
         "%\nO0001\nG01X1.\nM30\n%\n",
         {"-n", "-t", "-e", "-d"},
         {"--flow", "dc93", "--code", "eia"},
         "\x12" + feed("\x10") + pb::eia("%\nO0001\nG01X1.\nM30\n%\n") + feed("\x10") + "\x14"},
        {"AsciiTapeFeedCrLf",
         "%\nO0001\nM30\n%\n",
         {"-n", "-t", "-a", "-f", "-d"},
         {"--flow", "dc", "--code", "ascii"},
         "\x12" + feed(" ") + "% \r\nO0001 \r\nM30 \r\n% \r\n" + feed(" ") + "\x14"},
    };
}

void PrintTo(const send_case& c, std::ostream* os)
{
    *os << c.name;
}

class ProtocolBSend : public ::testing::TestWithParam<send_case> {
};

TEST_P(ProtocolBSend, ReaderStoresExactlyWhatShouldBeSent)
{
    const send_case& c = GetParam();
    e2e::work_dir dir;
    dir.write("PROG.NC", c.program);
    std::vector<std::string> sim_args = {"--role", "tape",    "--speed",
                                         "38400",  "--store", dir.path() + "/raw.bin"};
    sim_args.insert(sim_args.end(), c.sim.begin(), c.sim.end());
    // The reader keeps its end open until korta has closed its own, so that
    // korta's wait for its last characters never meets a line gone.
    sim_args.insert(sim_args.end(), {"--wait-open", "--read", "--wait-closed"});
    e2e::ncsim sim;
    ASSERT_TRUE(sim.start(sim_args)) << sim.error();
    std::vector<std::string> args = {"-b38400", "--line=" + sim.path()};
    args.insert(args.end(), c.korta.begin(), c.korta.end());
    args.push_back("PROG.NC");
    // The build's own korta runs with a shim that counts what it writes
    // while a DC3 it has read holds it.
    const std::string flow_path = dir.path() + "/flow.txt";
    std::vector<std::string> env;
    if (e2e::korta_is_native())
        env = {std::string("LD_PRELOAD=") + KORTA_FLOW_WATCH_SHIM,
               "KORTA_SHIM_DEVICE=" + sim.path(), "KORTA_SHIM_FLOW=" + flow_path};
    e2e::korta k;
    ASSERT_TRUE(k.start(dir.path(), args, env));
    EXPECT_EQ(k.wait_exit(60000), 0) << k.plain_screen();
    auto summary = sim.wait_exit(10000);
    const std::string raw = dir.read("raw.bin");
    EXPECT_EQ(raw.size(), c.expected.size());
    EXPECT_TRUE(raw == c.expected)
        << "first difference at "
        << std::mismatch(raw.begin(), raw.end(), c.expected.begin(), c.expected.end()).first -
               raw.begin();
    EXPECT_EQ(summary["tape_parity_errors"], "0");
    EXPECT_EQ(summary["tape_code_errors"], "0");
    EXPECT_NE(k.plain_screen().find(" END PROG.NC "), std::string::npos) << k.plain_screen();
    EXPECT_GE(std::stol(summary["tape_pause_stops"]), c.stops)
        << "the reader's buffer stopped korta";
    // Soft flow: once korta has read a DC3 it writes no more than the one
    // data byte it may hold back for the next, whenever the kernel handed
    // the DC3 over (on a loaded machine the pseudo-terminal's hand-over
    // itself can lag by many characters, which ncsim's own count after the
    // stop, printed beside, then includes). korta.exe is watched by its own
    // test, which allows for wine.
    auto flow = std::find(c.sim.begin(), c.sim.end(), "--flow");
    if (flow != c.sim.end() && flow[1] != "rts" && e2e::korta_is_native()) {
        std::istringstream counted(dir.read("flow.txt"));
        std::string stops_word, most_word, spread;
        long stops = -1, most = -1;
        counted >> stops_word >> stops >> most_word >> most >> spread;
        // Every stop but the last, whose DC3 may come once korta has
        // written its last byte and is no longer reading, is read mid-send.
        EXPECT_GE(stops, c.stops - 1) << "the shim saw the stops";
        EXPECT_LE(most, 1) << "bytes written while held:stops " << spread
                           << "; ncsim counted after its stops (characters:stops) "
                           << summary["written_after_dc3_spread"];
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, ProtocolBSend, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<send_case> &p) {
                             return std::string(p.param.name);
                         });

// The controller punches "%" while korta sends: korta finishes the piece it
// is in, reports the break and gives up the file; the run has failed.
TEST(ProtocolBSendBreak, ControllerBreaksOff)
{
    e2e::work_dir dir;
    const std::string program = genes();
    dir.write("PROG.NC", program);
    e2e::ncsim sim;
    ASSERT_TRUE(sim.start({"--role", "tape", "--speed", "38400", "--flow", "dc", "--code", "iso",
                           "--break-after", "1500", "--wait-open", "--read"}))
        << sim.error();
    e2e::korta k;
    ASSERT_TRUE(k.start(dir.path(), {"-b38400", "-n", "-d", "--line=" + sim.path(), "PROG.NC"}));
    EXPECT_EQ(k.wait_exit(30000), 1) << k.plain_screen();
    auto summary = sim.wait_exit(10000);
    const std::string screen = k.plain_screen();
    size_t brk = screen.find("BREAK CODE DEFINE \n");
    // The END line counts the bytes that went out.
    size_t end = screen.find("SEND(B) NO_SUB MODE END PROG.NC 2000Byte");
    EXPECT_NE(brk, std::string::npos) << screen;
    EXPECT_NE(end, std::string::npos) << screen;
    EXPECT_LT(brk, end);
    // The whole-file sender works in pieces of 1000 characters: the second
    // piece was under way when the break came.
    EXPECT_EQ(summary["tape_read_bytes"], "2000");
    EXPECT_EQ(summary["tape_breaks"], "1");
    EXPECT_NE(e2e::plain(k.log()).find("BREAK CODE DEFINE \n"), std::string::npos);
}

// A program whose comment holds "& milling" calls the file milling, which
// is not there: the check before the send refuses it, the controller gets
// nothing, and the message names the comment's line.
TEST(ProtocolBSendRefused, CallInACommentOfAMissingFile)
{
    e2e::work_dir dir;
    dir.write("PROG.NC", pb::sjis_sample("O2003.NC"));
    e2e::ncsim sim;
    ASSERT_TRUE(sim.start({"--role", "tape", "--speed", "38400", "--flow", "dc", "--code", "iso",
                           "--store", dir.path() + "/raw.bin", "--wait-open", "--read"}))
        << sim.error();
    e2e::korta k;
    ASSERT_TRUE(k.start(dir.path(), {"-b38400", "-d", "--line=" + sim.path(), "PROG.NC"}));
    EXPECT_EQ(k.wait_exit(30000), 1) << k.plain_screen();
    auto summary = sim.finish();
    EXPECT_EQ(summary["tape_read_bytes"], "0");
    EXPECT_EQ(dir.read("raw.bin"), "");
    const std::string screen = k.plain_screen();
    EXPECT_NE(screen.find(" NOFILE milling "), std::string::npos) << screen;
    EXPECT_NE(screen.find(" CALLED FROM PROG.NC LINE 11\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("SEND(B) SUB MODE END PROG.NC 0Byte 0%"), std::string::npos) << screen;
}

} // namespace
