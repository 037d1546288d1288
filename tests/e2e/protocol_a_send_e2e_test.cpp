// korta's protocol A send (-g, -G) and receive (-R) against ncsim's
// PROTOCOL-A peer over a pseudo-terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include "harness.h"
#include "protocol_a_e2e.h"

namespace {

using pa_e2e::count_of;

// Ties the three parts of each test together: the directories, the simulated peer and korta. A
// test puts its files in place first, then calls start(), waits for korta's exit and only then
// compares files, frames and screen.
class ProtocolAE2e : public ::testing::Test {
protected:
    // Starts ncsim as the peer with extra options and korta with args.
    void start(const std::vector<std::string>& sim_extra, std::vector<std::string> args)
    {
        // ncsim comes first because korta's --line needs the path that is known once it runs. The
        // speed given to korta must stay the 38400 that start_sim sets. A failed ASSERT leaves
        // start() only, not the test that called it.
        ASSERT_TRUE(pa_e2e::start_sim(sim, d, "proto-a-peer", sim_extra)) << sim.error();
        args.push_back("-b38400");
        args.push_back("--line=" + sim.path());
        ASSERT_TRUE(k.start(d.work.path(), args));
    }

    pa_e2e::dirs d;
    e2e::ncsim sim;
    e2e::korta k;
};

// The lower-case pattern has to find the upper-case names and pass over OTHER.TXT. GENES.NGC is
// written first yet expected last, so the order checked is that of the names and not of creation.
TEST_F(ProtocolAE2e, SendsEveryMatchWithItsOwnHandshake)
{
    const std::string genes = pa_e2e::sample("genes-encoder.ngc");
    ASSERT_FALSE(genes.empty());
    d.work.write("GENES.NGC", genes);
    d.work.write("A1.NGC", pa_e2e::small_program(1));
    d.work.write("A2.NGC", pa_e2e::with_crlf(pa_e2e::small_program(2)));
    d.work.write("OTHER.TXT", "not sent\n");
    start({}, {"-g", "*.ngc"});
    EXPECT_EQ(k.wait_exit(30000), 0) << k.plain_screen();
    auto summary = sim.finish();
    // The sizes are those without CR. small_program(2) has 524 bytes in 44 lines, so A2.NGC is 568
    // bytes on disk but must be stored as 524.
    EXPECT_EQ(summary["pa_stored"], "A1.NGC:" + std::to_string(pa_e2e::small_program(1).size()) +
                                        " A2.NGC:" + std::to_string(pa_e2e::small_program(2).size()) +
                                        " GENES.NGC:" + std::to_string(genes.size()));
    EXPECT_EQ(d.stored("A1.NGC"), pa_e2e::small_program(1));
    EXPECT_EQ(d.stored("A2.NGC"), pa_e2e::small_program(2));
    EXPECT_EQ(d.stored("GENES.NGC"), genes);
    // One RTD and one RDY for each of the three files shows that the handshake is repeated and not
    // shared between them.
    EXPECT_EQ(count_of(summary["pa_korta_frames"], "RTD"), 3);
    EXPECT_EQ(count_of(summary["pa_korta_frames"], "RDY"), 3);
    EXPECT_EQ(summary["pa_bad_frames"], "0");
    const std::string screen = k.plain_screen();
    EXPECT_NE(screen.find("FILE= A1.NGC A2.NGC GENES.NGC\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("GTD< END OF DATA EOD>GENES.NGC\nSYN>\nEND OF KRT"), std::string::npos);
    EXPECT_NE(e2e::plain(k.log()).find("RTD>GTD<DAT>"), std::string::npos) << "the log copy of RTD";
}

TEST_F(ProtocolAE2e, ShiftJisCommentsAndEveryByteValueKeepTheFrames)
{
    const std::string pocket = pa_e2e::sjis_sample("O2001.NC");
    ASSERT_FALSE(pocket.empty());
    d.work.write("O2001.NC", pocket);
    // Every byte value, but CR (a text file's line end) and 0x1A (its end).
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        if (b != '\r' && b != 0x1A)
            bytes += static_cast<char>(b);
    d.work.write("BYTES.DAT", bytes);
    start({}, {"-g", "O2001.NC", "BYTES.DAT"});
    EXPECT_EQ(k.wait_exit(30000), 0) << k.plain_screen();
    auto summary = sim.finish();
    EXPECT_EQ(summary["pa_bad_frames"], "0");
    // The CRs are taken out before the mapping because korta does not send them. Each byte of a
    // Shift JIS character from 0x80 up turns into one space, so the length is otherwise kept.
    EXPECT_EQ(d.stored("O2001.NC"), pa_e2e::as_stored(pa_e2e::without_cr(pocket)));
    // Of the 254 bytes written, 130 come back as spaces: the 128 from 0x80 up, ETX and DEL.
    EXPECT_EQ(d.stored("BYTES.DAT"), pa_e2e::as_stored(bytes));
}

TEST_F(ProtocolAE2e, BlockSizeFourThousandWithOptionG)
{
    const std::string genes = pa_e2e::sample("genes-encoder.ngc");
    d.work.write("GENES.NGC", genes);
    start({}, {"-G", "GENES.NGC"});
    EXPECT_EQ(k.wait_exit(30000), 0) << k.plain_screen();
    auto summary = sim.finish();
    // Rounds up, so a last partial block counts as one: 4000 bytes make 1 block and 4001 make 2.
    // An exact multiple must not bring an extra empty DAT.
    const int blocks = static_cast<int>((genes.size() + 3999) / 4000);
    EXPECT_EQ(count_of(summary["pa_korta_frames"], "DAT"), blocks);
    EXPECT_EQ(d.stored("GENES.NGC"), genes);
}

// The programs are served with LF and must be saved with CRLF. With blocks of 256 the 264 bytes of
// O1 need two blocks and the 784 of O2 need four, so joining blocks is tested too.
TEST_F(ProtocolAE2e, ReceivesTwoNamedFiles)
{
    d.serve_file("O1", pa_e2e::small_program(1));
    d.serve_file("O2", pa_e2e::small_program(3));
    start({"--block", "256"}, {"-R", "O1", "O2"});
    EXPECT_EQ(k.wait_exit(30000), 0) << k.plain_screen();
    EXPECT_EQ(d.work.read("O1"), pa_e2e::with_crlf(pa_e2e::small_program(1)));
    EXPECT_EQ(d.work.read("O2"), pa_e2e::with_crlf(pa_e2e::small_program(3)));
    const std::string screen = k.plain_screen();
    // The size on the screen is that of the saved file: 784 bytes served plus 64 added CRs give
    // 848.
    EXPECT_NE(screen.find("FILE0=O1 FILE1=O2 \n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("GET FILE END EOD<SYN> close file O2 " +
                          std::to_string(pa_e2e::with_crlf(pa_e2e::small_program(3)).size()) + "Byte\n"),
              std::string::npos)
        << screen;
}

// A program the controller does not have leaves the local copy as it was;
// the next one is still received.
TEST_F(ProtocolAE2e, ReceiveOfAMissingProgramKeepsTheLocalCopy)
{
    const std::string local = pa_e2e::with_crlf(pa_e2e::small_program(4));
    d.work.write("O9", local);
    d.serve_file("O2", pa_e2e::small_program(3));
    start({}, {"-R", "O9", "O2"});
    // One program that fails is enough for code 1, even though the one after it arrives whole.
    EXPECT_EQ(k.wait_exit(30000), 1) << k.plain_screen();
    EXPECT_EQ(d.work.read("O9"), local);
    EXPECT_EQ(d.work.read("O2"), pa_e2e::with_crlf(pa_e2e::small_program(3)));
    const std::string screen = k.plain_screen();
    // KORTA000.TMP is where a broken-off program is kept. Here there was no data to keep, so the
    // file must not exist.
    EXPECT_NE(access((d.work.path() + "/KORTA000.TMP").c_str(), F_OK), 0) << "nothing arrived";
    EXPECT_NE(screen.find("GET UNK<SYN> close file O9 0Byte\n"), std::string::npos) << screen;
}

// A controller that starts its session again (SYN) in the middle of a
// program has not sent the program: the fragment is kept beside the local
// copy, which stays as it was.
TEST_F(ProtocolAE2e, ReceiveBrokenOffBySynKeepsTheLocalCopy)
{
    const std::string local = pa_e2e::with_crlf(pa_e2e::small_program(4));
    d.work.write("O3", local);
    // The 784 bytes take four blocks of 256, so the transfer is still unfinished when the SYN
    // replaces the second one.
    d.serve_file("O3", pa_e2e::small_program(3));
    // ncsim's frames: SYN, SYN, RDY, the first DAT, then a SYN for the second.
    start({"--block", "256", "--fault", "token:SYN@5"}, {"-R", "O3"});
    EXPECT_EQ(k.wait_exit(30000), 1) << k.plain_screen();
    EXPECT_EQ(d.work.read("O3"), local);
    // The cut is made in the served text before the CRs are added. Those 256 bytes end inside a
    // line, at "G01 X19. Y3", and hold 21 line ends, so the fragment is 277 bytes long.
    const std::string fragment = pa_e2e::with_crlf(pa_e2e::small_program(3).substr(0, 256));
    EXPECT_EQ(d.work.read("KORTA000.TMP"), fragment);
    const std::string screen = k.plain_screen();
    EXPECT_NE(screen.find("GET SYN<SYN>RECEIVED DATA IN KORTA000.TMP, O3 LEFT AS IT WAS\n"),
              std::string::npos)
        << screen;
}

TEST_F(ProtocolAE2e, ReceivesWithoutANameIntoKortaget)
{
    d.serve_file("KORTAGET.DAT", pa_e2e::small_program(2));
    start({}, {"-R"});
    EXPECT_EQ(k.wait_exit(30000), 0) << k.plain_screen();
    EXPECT_EQ(d.work.read("KORTAGET.DAT"), pa_e2e::with_crlf(pa_e2e::small_program(2)));
    EXPECT_NE(k.plain_screen().find("FILE NAME (null) GTD>"), std::string::npos);
    auto summary = sim.finish();
    // The whole list is compared, not just its beginning, so an extra retry or a repeated
    // handshake would fail the test too.
    EXPECT_EQ(summary["pa_korta_frames"], "SYN SYN RDY GTD GTD SYN SYN");
}

TEST_F(ProtocolAE2e, HandshakeAnsweredFirstByRdyStartsOver)
{
    d.work.write("P1", pa_e2e::small_program(1));
    // ncsim's first frame, the answer to korta's first SYN, is RDY.
    start({"--fault", "token:RDY@1"}, {"-g", "P1"});
    EXPECT_EQ(k.wait_exit(30000), 0) << k.plain_screen();
    auto summary = sim.finish();
    // rfind with position 0 matches only at the very start, so this checks how the list begins and
    // leaves the later frames open. An undisturbed handshake is SYN SYN RDY; the third SYN is the
    // new start.
    EXPECT_EQ(summary["pa_korta_frames"].rfind("SYN SYN SYN RDY RTD", 0), 0u) << summary["pa_korta_frames"];
    EXPECT_EQ(d.stored("P1"), pa_e2e::small_program(1));
    EXPECT_NE(k.plain_screen().find("SYN>SYN>SYN<SYN>SYN<RDY>RDY<RTD>file P1"), std::string::npos);
}

// Does the work of start() by hand, because the fault has to be ordered after ncsim is up but
// before korta sends its first SYN.
TEST_F(ProtocolAE2e, StrayByteOrderedOnStandardInputRestartsTheHandshake)
{
    d.work.write("P1", pa_e2e::small_program(1));
    ASSERT_TRUE(pa_e2e::start_sim(sim, d, "proto-a-peer", {})) << sim.error();
    sim.command("fault stray");
    ASSERT_TRUE(k.start(d.work.path(), {"-g", "P1", "-b38400", "--line=" + sim.path()}));
    EXPECT_EQ(k.wait_exit(30000), 0) << k.plain_screen();
    auto summary = sim.finish();
    EXPECT_EQ(summary["pa_sent_frames"].rfind("SYN(stray) SYN SYN RDY GTD", 0), 0u) << summary["pa_sent_frames"];
    EXPECT_EQ(summary["pa_korta_frames"].rfind("SYN SYN SYN RDY RTD", 0), 0u) << summary["pa_korta_frames"];
    EXPECT_EQ(d.stored("P1"), pa_e2e::small_program(1));
}

// The second fault relies on P1 going out in a single block. A longer P1 would bring further GTDs,
// and frame 11 would no longer be the answer to the second RTD.
TEST_F(ProtocolAE2e, RtyRightAfterRtdSendsTheEmptyBlock)
{
    d.work.write("P1", pa_e2e::small_program(2));
    d.work.write("P2", pa_e2e::small_program(1));
    // ncsim's frames 1-3 answer the handshake, 4 would be the GTD for the
    // RTD; 5 and 6 ask for the block and for more, 7 answers the closing SYN;
    // 8-10 answer the second handshake and 11 the second RTD.
    start({"--fault", "rty@4", "--fault", "rty@11"}, {"-g", "P1", "P2"});
    EXPECT_EQ(k.wait_exit(30000), 0) << k.plain_screen();
    auto summary = sim.finish();
    EXPECT_EQ(d.stored("P1"), pa_e2e::small_program(2));
    EXPECT_EQ(d.stored("P2"), pa_e2e::small_program(1));
    const std::string screen = k.plain_screen();
    // The second DAT on the screen, after the next GTD, is the one that carries the data. The
    // stored files compared above show that the empty block added nothing to them.
    EXPECT_NE(screen.find("RTD>file P1\nDATA RE-SEND DAT>file P1\nGTD<DAT>"), std::string::npos) << screen;
    EXPECT_NE(screen.find("RTD>file P2\nDATA RE-SEND DAT>file P2\nGTD<DAT>"), std::string::npos) << screen;
    EXPECT_EQ(count_of(summary["pa_sent_frames"], "RTY"), 2) << summary["pa_sent_frames"];
}

TEST_F(ProtocolAE2e, BadFrameInSendGetsRtyAfterThreeSecondsAndALineRestart)
{
    d.work.write("P1", pa_e2e::small_program(8));
    // Frame 5 acknowledges the first DAT: its check field is wrong.
    start({"--fault", "bad-check@5"}, {"-g", "P1"});
    const int64_t started = e2e::now_ns();
    EXPECT_EQ(k.wait_exit(30000), 0) << k.plain_screen();
    // The handshake's second, the three before the RTY, the closing second.
    EXPECT_GE(k.exit_ns() - started, 5000000000LL);
    auto summary = sim.finish();
    // The program must come out exactly once. A block stored twice after the RTY, or left out,
    // would change the comparison.
    EXPECT_EQ(d.stored("P1"), pa_e2e::small_program(8));
    EXPECT_NE(k.plain_screen().find("GTD<DAT>BAD DATA RTY>file P1\nGTD<DAT>"), std::string::npos)
        << k.plain_screen();
    EXPECT_EQ(count_of(summary["pa_korta_frames"], "RTY"), 1);
}

TEST_F(ProtocolAE2e, GapInsideAFrameInReceiveGetsRtyAfterThreeSeconds)
{
    d.serve_file("O1", pa_e2e::small_program(2));
    // Frame 4 is the first DAT: it stops for 1.5 s after its third byte.
    start({"--fault", "gap@4", "--block", "100"}, {"-R", "O1"});
    const int64_t started = e2e::now_ns();
    EXPECT_EQ(k.wait_exit(30000), 0) << k.plain_screen();
    // The gap itself accounts for only 1.5 s of these five seconds, so the rest has to come from
    // korta's own waits.
    EXPECT_GE(k.exit_ns() - started, 5000000000LL);
    // The piece of the frame that came before the gap must not reach the file, and the block sent
    // again must be in it once.
    EXPECT_EQ(d.work.read("O1"), pa_e2e::with_crlf(pa_e2e::small_program(2)));
    const std::string screen = k.plain_screen();
    EXPECT_NE(screen.find("GTD>GET BAD DATA RESET COM\nRTY>DAT<GTD>"), std::string::npos) << screen;
}

TEST_F(ProtocolAE2e, UnexpectedTokenEndsOneFileAndTheNextStillGoes)
{
    d.work.write("P1", pa_e2e::small_program(3));
    d.work.write("P2", pa_e2e::small_program(1));
    // Frame 5 would acknowledge P1's first DAT; ALM goes out instead.
    start({"--fault", "token:ALM@5"}, {"-g", "P1", "P2"});
    EXPECT_EQ(k.wait_exit(30000), 1) << k.plain_screen();
    auto summary = sim.finish();
    // The peer lists P1 as cut, without a size, while P2 has its full 264 bytes. The exit code
    // still reports the failure of the first file.
    EXPECT_EQ(summary["pa_stored"], "P1:cut P2:" + std::to_string(pa_e2e::small_program(1).size()));
    EXPECT_EQ(d.stored("P2"), pa_e2e::small_program(1));
    const std::string screen = k.plain_screen();
    EXPECT_NE(screen.find("GTD<DAT>SYN>close file P1\nSYN>\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("GTD< END OF DATA EOD>P2\nSYN>\nEND OF KRT"), std::string::npos) << screen;
}

TEST_F(ProtocolAE2e, FileThatCannotBeOpenedEndsWithCodeOne)
{
    // No file matches the pattern, so the list after FILE= is empty and korta gives up when it
    // comes to open the file.
    start({}, {"-g", "NONE*"});
    EXPECT_EQ(k.wait_exit(10000), 1) << k.plain_screen();
    const std::string screen = k.plain_screen();
    EXPECT_NE(screen.find("FILE=\n prota <--- senda (send data)\n cant open read file \n"),
              std::string::npos)
        << screen;
    // A run in which one file fails on the line still ends with this text, as the test before
    // shows. Its absence tells this early end from such a run, since both exit with 1.
    EXPECT_EQ(screen.find("END OF KRT"), std::string::npos);
}

}  // namespace
