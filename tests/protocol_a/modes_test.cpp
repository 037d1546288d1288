// Protocol A send (-g, -G) and receive (-R): the handshake, the file loop,
// the data phase with its retries and endings, and the exit status.
#include "protocol_a/modes.h"

#include <sys/stat.h>
#include <unistd.h>

#include "frame/entry.h"
#include "pa_fixture.h"
#include "protocol_a/protocol_a.h"
#include "temp_dir.h"

namespace {

using pa_test::parity;
using pa_test::wire;

// Sends and receives files over protocol A against a simulated line, clock and peer, and checks
// what the modes sent, showed and stored. A test writes files into a temporary directory, fills
// file_names, constructs a scripted_peer and then calls the mode through run(). The peer must
// exist before the mode starts, because its constructor hooks it to the line. It uses up one reply
// for each complete frame sent, so a script needs one entry per expected frame, empty where the
// peer stays quiet. The checks afterwards compare tokens, data fields, screen text, stored files,
// elapsed fake time and the exit status.
const std::string SYN = wire("SYN"), RDY = wire("RDY"), GTD = wire("GTD");

// The peer's side of a handshake.
std::vector<std::string> handshake_replies() { return {SYN, SYN, RDY}; }

// The peer's replies for one file sent in n DAT blocks: handshake, GTD for
// the RTD and for each DAT, nothing for the EOD and the closing SYN.
std::vector<std::string> send_replies(int blocks)
{
    std::vector<std::string> r = handshake_replies();
    // Runs blocks + 1 times, the extra GTD being the answer to the RTD: 3 blocks need 4 GTDs.
    for (int i = 0; i <= blocks; ++i)
        r.push_back(GTD);
    // The empty entries keep the script in step. Without them the EOD of one file would use up the
    // first SYN meant for the next file's handshake.
    r.push_back("");
    r.push_back("");
    return r;
}

// Taking a by value gives a copy to append to, so scripts can be chained in one expression while
// the operands stay as they were.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The data fields of the frames of one token, parity cleared.
std::vector<std::string> data_of(const pa_test::scripted_peer& peer, const std::string& token)
{
    std::vector<std::string> out;
    for (const std::string& f : peer.frames()) {
        // A frame starts with two check digits, so the token sits at positions 2 to 4 and the data
        // starts at 5.
        if (f.substr(2, 3) != token)
            continue;
        std::string text;
        // Stops before the last byte, the ETX. A frame carrying "A1\n" is 9 bytes long, and
        // positions 5, 6 and 7 are taken.
        for (size_t i = 5; i + 1 < f.size(); ++i)
            text += static_cast<char>(f[i] & 0x7F);
        out.push_back(text);
    }
    return out;
}

class modes : public pa_test::fixture {
protected:
    void SetUp() override
    {
        // The base class resets run_config, so protocol_a has to be set after this call.
        pa_test::fixture::SetUp();
        run_config.protocol_a = 1;
    }
    void TearDown() override
    {
        // file_names outlives the test object. Clearing it lets the test that receives without a
        // name rely on an empty list.
        for (const char*& name : file_names)
            name = nullptr;
    }
    // Stores the pointers, not copies, so the strings must live until the mode has run; literals
    // do. The closing nullptr cuts off entries left by a longer earlier list.
    void names(std::initializer_list<const char*> list)
    {
        int i = 0;
        for (const char* n : list)
            file_names[i++] = n;
        file_names[i] = nullptr;
    }
    // Runs one mode; returns the exit code, or -1 when the mode returned.
    template <typename F>
    int run(F mode)
    {
        // The faked exit arrives as an exception, which unwinds the mode and leaves the test
        // running. peer_silent is not caught here, so a mode that waits for an answer the script
        // lacks fails the test instead of looking like a normal return.
        try {
            mode();
        } catch (const fake::exit_called& e) {
            return e.code;
        }
        return -1;
    }

    // Made afresh for each test. The relative names used in the tests and by the modes resolve
    // inside it.
    fake::temp_dir dir;
};

struct handshake_case {
    const char* name;
    // Passed to handshake(): 1 for the sending side, 0 for the receiving side. The cases show two
    // differences: only the sender prints RDY<, and only the sender drops input left over after
    // the first SYN.
    int16_t sending;
    std::vector<std::string> replies;
    std::string sent;
    std::string screen;
    // Least fake time the handshake takes: 1 for a straight run, 2 when it starts over once. The
    // test allows less than half a second more.
    uint32_t seconds;
};

TEST_F(modes, handshake_starts_over_on_any_other_token)
{
    // The two "zz" cases show the drain at work. The sender discards the extra bytes and needs
    // three frames. The receiver reads them as the front of the second reply, finds no SYN token
    // there and starts over, so it sends SYN four times before RDY. In the bad check case the
    // digits are 00 where a correct SYN carries FD, and the handshake still goes on, since it goes
    // by the token.
    const handshake_case cases[] = {
        {"plain", 1, {SYN, SYN, RDY}, "SYN SYN RDY", "SYN>SYN<SYN>SYN<RDY>RDY<", 1},
        {"receive shows no RDY<", 0, {SYN, SYN, RDY}, "SYN SYN RDY", "SYN>SYN<SYN>SYN<RDY>", 1},
        {"RDY first", 1, {RDY, SYN, SYN, RDY}, "SYN SYN SYN RDY", "SYN>SYN>SYN<SYN>SYN<RDY>RDY<", 2},
        {"RDY second", 1, {SYN, RDY, SYN, SYN, RDY}, "SYN SYN SYN SYN RDY",
         "SYN>SYN<SYN>SYN>SYN<SYN>SYN<RDY>RDY<", 2},
        {"SYN for RDY", 0, {SYN, SYN, SYN, SYN, SYN, RDY}, "SYN SYN RDY SYN SYN RDY",
         "SYN>SYN<SYN>SYN<RDY>SYN>SYN<SYN>SYN<RDY>", 2},
        {"bad check counts as SYN", 1, {"00SYN\x03", "00SYN\x03", RDY}, "SYN SYN RDY",
         "SYN>SYN<SYN>SYN<RDY>RDY<", 1},
        {"send drains after the first SYN", 1, {SYN + "zz", SYN, RDY}, "SYN SYN RDY",
         "SYN>SYN<SYN>SYN<RDY>RDY<", 1},
        {"receive does not", 0, {SYN + "zz", SYN, SYN, SYN, RDY}, "SYN SYN SYN SYN RDY",
         "SYN>SYN<SYN>SYN>SYN<SYN>SYN<RDY>", 2},
    };
    for (const handshake_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        script::reset();
        // Input already waiting before the handshake. The expected frames are the same as without
        // it, so it must be dropped before the first reply is read. It is pushed after
        // script::reset(), which would otherwise clear it.
        script::push_rx("stale");
        pa_test::scripted_peer peer(c.replies);
        handshake(c.sending);
        EXPECT_EQ(peer.tokens(), c.sent);
        EXPECT_EQ(peer.replies_left(), 0u);
        EXPECT_EQ(fake::screen(), c.screen);
        // The clock restarts at 0 with fake::reset(), so its reading is the handshake's duration:
        // seconds = 1 accepts 1000 to 1499 ms.
        EXPECT_GE(fake::now_ms(), c.seconds * 1000);
        EXPECT_LT(fake::now_ms(), c.seconds * 1000 + 500);
    }
}

TEST_F(modes, send_list_takes_every_match_up_to_64)
{
    // P00 to P69 are 70 matches, six more than the list takes, so the last one kept is P63 at
    // index 63.
    for (int i = 0; i < 70; ++i) {
        char name[16];
        snprintf(name, sizeof name, "P%02d.NC", i);
        dir.write(name, "x");
    }
    dir.write("OTHER.TXT", "x");
    // A directory whose name matches the pattern. It would sort ahead of P00.NC, so the expected
    // line starting with P00.NC shows that directories are left out.
    mkdir("DIR.NC", 0755);
    const char* all[] = {"*.nc", nullptr};
    EXPECT_EQ(send_list_build(all), 64);
    EXPECT_EQ(std::string(send_list[63]), "P63.NC");
    // rfind with position 0 looks at the start of the string only, so a result of 0 means the
    // screen begins with this text.
    EXPECT_EQ(fake::screen().rfind("FILE NAME OVER 64\nFILE= P00.NC P01.NC", 0), 0u);

    fake::reset();
    // P0? and P6* give ten names each and OTHER.TXT one more, which makes 21. NONE is reported and
    // the build goes on with the next argument.
    const char* some[] = {"P0?.NC", "P6*", "NONE", "OTHER.TXT", nullptr};
    EXPECT_EQ(send_list_build(some), 21);
    EXPECT_EQ(fake::screen(), " cant find file NONE\n"
                              "FILE= P00.NC P01.NC P02.NC P03.NC P04.NC P05.NC P06.NC P07.NC P08.NC "
                              "P09.NC P60.NC P61.NC P62.NC P63.NC P64.NC P65.NC P66.NC P67.NC P68.NC "
                              "P69.NC OTHER.TXT\n");

    fake::reset();
    // Six patterns with ten matches and four single names come to exactly 64. The message is
    // expected at that count already, without a 65th name.
    const char* exactly[] = {"P0*", "P1*", "P2*", "P3*", "P4*", "P5*", "P60.NC", "P61.NC", "P62.NC",
                             "P63.NC", nullptr};
    EXPECT_EQ(send_list_build(exactly), 64);
    EXPECT_EQ(fake::screen().rfind("FILE NAME OVER 64\n", 0), 0u);

    fake::reset();
    // A name of 203 characters, which the list has to hold uncut.
    const std::string long_name = std::string(200, 'L') + ".NC";
    dir.write(long_name, "x");
    const char* longer[] = {"LLL*", nullptr};
    EXPECT_EQ(send_list_build(longer), 1);
    EXPECT_EQ(std::string(send_list[0]), long_name);
}

TEST_F(modes, send_offers_each_matching_file_with_its_own_handshake)
{
    // Written out of order on purpose: the list is expected sorted by name, A, B, C. A.NC has 10
    // bytes on disk, the size shown on the screen, but 7 in its DAT, because the CRs are dropped.
    dir.write("B.NC", "%\nO2\n%\n");
    dir.write("A.NC", "%\r\nO1\r\n%\r\n");
    // Sending stops at the 0x1A, so "after" must not appear in the DAT. The literal is split
    // because a and f are hex digits and would otherwise be read as part of the \x escape.
    dir.write("C.NC", "%\nO3\n%\n\x1A" "after");
    dir.write("D.TXT", "not sent");
    names({"*.NC"});
    pa_test::scripted_peer peer(send_replies(1) + send_replies(1) + send_replies(1));
    EXPECT_EQ(run(protocol_a_send), -1);
    EXPECT_EQ(peer.replies_left(), 0u);
    const std::string one = "SYN SYN RDY RTD DAT EOD SYN";
    EXPECT_EQ(peer.tokens(), one + " " + one + " " + one);
    EXPECT_EQ(data_of(peer, "RTD"), (std::vector<std::string>{"A.NC", "B.NC", "C.NC"}));
    EXPECT_EQ(data_of(peer, "DAT"), (std::vector<std::string>{"%\nO1\n%\n", "%\nO2\n%\n", "%\nO3\n%\n"}));
    EXPECT_EQ(fake::screen().rfind("FILE= A.NC B.NC C.NC\n prota <--- senda (send data)\n"
                                   " open send file A.NC 10Byte\n"
                                   "SYN>SYN<SYN>SYN<RDY>RDY<RTD>file A.NC\nGTD<DAT>"
                                   "GTD< END OF DATA EOD>A.NC\nSYN>\n",
                                   0),
              0u)
        << fake::screen();
    EXPECT_EQ(exit_status_failed(), 0);
}

TEST_F(modes, send_cuts_the_file_into_blocks_of_the_block_size)
{
    struct size_case {
        int16_t block_size;
        size_t file_size;
        std::vector<size_t> blocks;
    };
    // The last case is an exact multiple: 1000 bytes in blocks of 1000 give one DAT, with no empty
    // one behind it. The files hold no CR, so the bytes sent equal the file size.
    const size_case cases[] = {{1000, 2500, {1000, 1000, 500}}, {4000, 9000, {4000, 4000, 1000}},
                               {1000, 1000, {1000}}};
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.block_size);
        fake::reset();
        script::reset();
        run_config.a_block_size = c.block_size;
        dir.write("P1", std::string(c.file_size, 'A'));
        names({"P1"});
        // The script has just enough GTDs for the expected blocks. A surplus DAT would meet an
        // empty entry, and the wait for its answer would end in peer_silent.
        pa_test::scripted_peer peer(send_replies(static_cast<int>(c.blocks.size())));
        run(protocol_a_send);
        std::vector<size_t> sizes;
        for (const std::string& d : data_of(peer, "DAT"))
            sizes.push_back(d.size());
        EXPECT_EQ(sizes, c.blocks);
        EXPECT_EQ(peer.replies_left(), 0u);
        EXPECT_NE(peer.tokens().find("DAT EOD SYN"), std::string::npos);
    }
}

TEST_F(modes, send_answers_rty_bad_frames_and_unexpected_tokens)
{
    dir.write("A.NC", "A1\n");
    dir.write("B.NC", "B1\n");
    names({"*.NC"});
    const std::string rty = wire("RTY", "1");
    // A: RTY before any GTD, RTY after the block, a bad frame, then GTD.
    // B: RTY before any GTD again (nothing of A's is sent), then RST ends it.
    pa_test::scripted_peer peer(
        handshake_replies() + std::vector<std::string>{rty, GTD, rty, "00GTD\x03", GTD, "", ""} +
        handshake_replies() + std::vector<std::string>{rty, wire("RST"), ""});
    EXPECT_EQ(run(protocol_a_send), -1);
    EXPECT_EQ(peer.replies_left(), 0u);
    // For A, the first RTY draws an empty DAT, as no block has been read yet. The GTD then draws
    // "A1\n", the second RTY the same block again, the bad frame an RTY, and the last GTD the EOD.
    // For B, the RST draws the closing SYNs with no EOD before them.
    EXPECT_EQ(peer.tokens(), "SYN SYN RDY RTD DAT DAT DAT RTY EOD SYN "
                             "SYN SYN RDY RTD DAT SYN SYN");
    EXPECT_EQ(data_of(peer, "DAT"), (std::vector<std::string>{"", "A1\n", "A1\n", ""}));
    EXPECT_NE(fake::screen().find("DATA RE-SEND DAT>file A.NC\n"), std::string::npos);
    EXPECT_NE(fake::screen().find("BAD DATA RTY>file A.NC\n"), std::string::npos);
    EXPECT_NE(fake::screen().find("DATA RE-SEND DAT>file B.NC\nSYN>close file B.NC\nSYN>\n"),
              std::string::npos);
    // The one reopening of the line belongs to the bad frame; the resends asked for by RTY do not
    // restart it.
    EXPECT_EQ(script::line().opens, 1);
    // B's RST marks the run as failed. A's resends and its bad frame do not, as the next test also
    // shows for a bad frame alone.
    EXPECT_EQ(exit_status_failed(), 1);
}

TEST_F(modes, send_bad_frame_waits_three_seconds)
{
    dir.write("A.NC", "A1\n");
    names({"A.NC"});
    // The junk reply ends in ETX, so it arrives as a complete frame, but it is no valid one. It
    // answers the RTD, and the GTD that follows answers the RTY, after which the file goes on
    // without a new handshake.
    pa_test::scripted_peer peer(handshake_replies() + std::vector<std::string>{"junk\x03", GTD, GTD, "", ""});
    uint32_t start = fake::now_ms();
    run(protocol_a_send);
    // Handshake 1 s, bad frame 3 s, closing SYN 1 s.
    EXPECT_GE(fake::now_ms() - start, 5000u);
    // The upper bound catches a wait that has grown or been added, which the lower bound alone
    // would let through.
    EXPECT_LT(fake::now_ms() - start, 5500u);
    EXPECT_EQ(peer.tokens(), "SYN SYN RDY RTD RTY DAT EOD SYN");
    EXPECT_EQ(exit_status_failed(), 0);
}

TEST_F(modes, send_with_monitor_one_traces_frames_and_echoes_each_block)
{
    run_config.monitor = 1;
    dir.write("P1", "G01\r\nM30\n");
    names({"P1"});
    pa_test::scripted_peer peer(send_replies(1));
    run(protocol_a_send);
    // The echo goes to an output kept apart from the screen, and it shows the text as sent, with
    // the CR of the first line gone.
    EXPECT_EQ(fake::out(), "G01\nM30\n");
    EXPECT_NE(fake::screen().find("RTD>RTD>file P1\nGTD<DAT>GTD<DAT>GTD<EOD>GTD< END OF DATA EOD>P1\n"),
              std::string::npos)
        << fake::screen();
}

TEST_F(modes, send_monitor_echoes_whole_blocks)
{
    run_config.monitor = 1;
    std::string text;
    // Numbered lines make the pieces differ, so a lost, repeated or swapped part of the echo shows
    // up in the comparison. The loop may overshoot, and the resize cuts the text to exactly 1000
    // bytes.
    for (int i = 0; text.size() < 1000; ++i)
        text += "N" + std::to_string(i) + "G01X" + std::to_string(i) + "\n";
    text.resize(1000);
    dir.write("P1", text);
    names({"P1"});
    pa_test::scripted_peer peer(send_replies(1));
    run(protocol_a_send);
    EXPECT_EQ(fake::out(), text);
}

TEST_F(modes, send_sends_the_nul_bytes_of_a_file)
{
    // The lengths are given because a string built from a bare literal would end at its first NUL.
    // The parts hold 13 and 16 bytes, with two NULs side by side in the middle and three at the
    // end, so both inner and trailing ones are covered.
    const std::string text =
        std::string("%\nO1 (TOOL)\n\0", 13) + std::string("\0G01X1\nM30\n%\n\0\0\0", 16);
    ASSERT_EQ(text.size(), 29u);
    dir.write("P1", text);
    names({"P1"});
    pa_test::scripted_peer peer(send_replies(1));
    run(protocol_a_send);
    EXPECT_EQ(data_of(peer, "DAT"), std::vector<std::string>{text});
    EXPECT_EQ(exit_status_failed(), 0);
}

TEST_F(modes, send_of_names_that_match_nothing_sends_the_others_and_fails)
{
    dir.write("T2.NC", "%\nO2\n%\n");
    names({"O9999-TYPO", "T2.NC", "NONE*"});
    // One file's replies are enough, because the two names without a match are reported while the
    // list is built, before the first handshake.
    pa_test::scripted_peer peer(send_replies(1));
    EXPECT_EQ(run(protocol_a_send), -1);
    EXPECT_EQ(data_of(peer, "DAT"), std::vector<std::string>{"%\nO2\n%\n"});
    EXPECT_EQ(peer.tokens(), "SYN SYN RDY RTD DAT EOD SYN");
    const std::string reported = " cant find file O9999-TYPO\n cant find file NONE*\nFILE= T2.NC\n";
    EXPECT_EQ(fake::screen().rfind(reported, 0), 0u) << fake::screen();
    // The mode returns normally and T2.NC goes out whole, yet the missing names still make the
    // exit status 1.
    EXPECT_EQ(exit_status_failed(), 1);
}

TEST_F(modes, send_read_error_ends_the_file_without_eod_and_fails)
{
    if (!fake::read_faults_available())
        GTEST_SKIP() << "this host has no file whose reads fail (/proc/self/mem)";
    // Larger than the stream's buffer, so a read reaches the disk after the
    // first blocks have gone.
    std::string text;
    for (int i = 0; text.size() < 40000; ++i)
        text += "N" + std::to_string(i) + "G01X1.\n";
    dir.write("BAD.NC", text);
    dir.write("GOOD.NC", "%\nO2\n%\n");
    names({"BAD.NC", "GOOD.NC"});
    bool broken = false;
    // Answers by token because the number of blocks sent before the error is not known in advance.
    // Reads are broken during a DAT, when the file is already open, and this is tried again at
    // later DATs until it succeeds. RST and EOD get no answer.
    pa_test::scripted_peer peer([&](const std::string& frame) -> std::string {
        std::string token = frame.substr(2, 3);
        if (token == "DAT" && !broken)
            broken = fake::break_reads("BAD.NC");
        if (token == "SYN" || token == "RDY")
            return wire(token);
        return token == "RTD" || token == "DAT" ? GTD : "";
    });
    EXPECT_EQ(run(protocol_a_send), -1);
    ASSERT_TRUE(broken);
    std::vector<std::string> blocks = data_of(peer, "DAT");
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_EQ(blocks.back(), "%\nO2\n%\n");
    std::string sent;
    // Leaves out the last block, which belongs to GOOD.NC. The rest must be a true prefix of
    // BAD.NC: shorter than the file and equal to it as far as it goes.
    for (size_t i = 0; i + 1 < blocks.size(); ++i)
        sent += blocks[i];
    EXPECT_LT(sent.size(), text.size());
    EXPECT_EQ(text.compare(0, sent.size(), sent), 0);
    const std::string tokens = peer.tokens(), ending = "DAT RST SYN SYN SYN RDY RTD DAT EOD SYN";
    ASSERT_GT(tokens.size(), ending.size());
    EXPECT_EQ(tokens.substr(tokens.size() - ending.size()), ending);
    // The tokens end in "EOD SYN", 7 characters, so a first EOD found at size - 7 is GOOD.NC's and
    // BAD.NC had none.
    EXPECT_EQ(tokens.find("EOD"), tokens.size() - 7);
    EXPECT_NE(fake::screen().find(" cant read file BAD.NC\nSYN>\n"), std::string::npos)
        << fake::screen();
    EXPECT_EQ(exit_status_failed(), 1);
}

struct open_case {
    const char* name;
    std::vector<const char*> names;
    // Compared with the beginning of the screen output.
    std::string screen_ends;
};

TEST_F(modes, a_file_that_cannot_be_opened_ends_the_run_with_code_1)
{
    mkdir("sub", 0755);
    dir.write("sub/P1", "x\n");
    // In the second case the list keeps P1 without its directory, so the open looks in the current
    // directory and fails although sub/P1 exists. With nothing found, the open is tried with an
    // empty name. Both exit before a byte is sent.
    const open_case cases[] = {
        {"nothing found", {"NONE*"},
         " cant find file NONE*\nFILE=\n prota <--- senda (send data)\n cant open read file \n"},
        {"found in another directory", {"sub/P1"},
         "FILE= P1\n prota <--- senda (send data)\n cant open read file P1\n"},
    };
    for (const open_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        exit_status_reset();
        file_names[0] = c.names[0];
        file_names[1] = nullptr;
        EXPECT_EQ(run(protocol_a_send), 1);
        const std::string& screen = fake::screen();
        ASSERT_GE(screen.size(), c.screen_ends.size());
        EXPECT_EQ(screen.substr(0, c.screen_ends.size()), c.screen_ends);
        EXPECT_TRUE(script::line().tx.empty());
    }
    // With the file in the current directory too, that one is sent.
    fake::reset();
    exit_status_reset();
    dir.write("P1", "here\n");
    names({"sub/P1"});
    pa_test::scripted_peer peer(send_replies(1));
    EXPECT_EQ(run(protocol_a_send), -1);
    // The same argument now sends the 5 bytes of the P1 in the current directory, not the "x"
    // stored in sub.
    EXPECT_EQ(data_of(peer, "DAT"), std::vector<std::string>{"here\n"});
}

// The peer's replies for one file received in the given DAT frames, ended
// by the ending frame (EOD, SYN or another token).
std::vector<std::string> receive_replies(const std::vector<std::string>& texts, const std::string& ending)
{
    std::vector<std::string> r = handshake_replies();
    // Parity is set before the check digits are computed, so they cover the bytes as they travel:
    // "%" is 0x25 with three ones and goes out as 0xA5.
    for (const std::string& t : texts)
        r.push_back(wire("DAT", parity(t)));
    r.push_back(ending);
    r.push_back("");
    r.push_back("");
    return r;
}

TEST_F(modes, receive_asks_for_each_name_and_stores_it)
{
    names({"O1", "O2"});
    pa_test::scripted_peer peer(receive_replies({"%\nO1\n", "%\n"}, wire("EOD")) +
                                receive_replies({"%\nO2\n%\n"}, wire("EOD")));
    EXPECT_EQ(run(protocol_a_receive), -1);
    EXPECT_EQ(peer.replies_left(), 0u);
    EXPECT_EQ(dir.read("O1"), "%\r\nO1\r\n%\r\n");
    EXPECT_EQ(dir.read("O2"), "%\r\nO2\r\n%\r\n");
    EXPECT_EQ(peer.tokens(), "SYN SYN RDY GTD GTD GTD SYN SYN SYN SYN RDY GTD GTD SYN SYN");
    // The first GTD of a file carries the name asked for, and the later ones are empty. O1 needs
    // three: two draw the DAT frames and the third draws the EOD.
    EXPECT_EQ(data_of(peer, "GTD"), (std::vector<std::string>{"O1", "", "", "O2", ""}));
    EXPECT_EQ(fake::screen().rfind("FILE0=O1 FILE1=O2 \n prota ---> senda (get data)\n open write file O1\n"
                                   "SYN>SYN<SYN>SYN<RDY>FILE NAME O1 GTD>DAT<GTD>DAT<GTD>GET FILE END EOD<SYN>"
                                   " close file O1 10Byte\nSYN>\n prota ---> senda (get data)\n",
                                   0),
              0u);
    EXPECT_EQ(exit_status_failed(), 0);
}

TEST_F(modes, receive_without_a_name_fills_kortaget_once)
{
    pa_test::scripted_peer peer(receive_replies({"G01\n"}, wire("EOD")));
    EXPECT_EQ(run(protocol_a_receive), -1);
    EXPECT_EQ(peer.replies_left(), 0u);
    EXPECT_EQ(dir.read("KORTAGET.DAT"), "G01\r\n");
    // Frames 0 to 2 are the handshake, so this is the first GTD. It carries no data: the local
    // name KORTAGET.DAT is not sent to the peer.
    EXPECT_EQ(peer.frames()[3], wire("GTD"));
    EXPECT_EQ(fake::screen().rfind("NO_FILE_NAME MODE SET FILENAME KORTAGET.DAT\n"
                                   " prota ---> senda (get data)\n open write file KORTAGET.DAT\n"
                                   "SYN>SYN<SYN>SYN<RDY>FILE NAME (null) GTD>",
                                   0),
              0u);
}

struct ending_case {
    const char* name;
    std::string ending;
    std::string sent_after_data;  // korta's frames after the GTD that the ending answers
    std::string screen_has;
    // Expected exit status, 1 where the file was broken off.
    int16_t failed;
    std::string file;  // P1 after the exchange; it held "OLD" before
    std::string kept;  // what a broken-off file left beside it
};

TEST_F(modes, receive_endings_decide_the_closing_frames_and_the_exit_status)
{
    const std::string kept_line = "RECEIVED DATA IN KORTA000.TMP, P1 LEFT AS IT WAS\n";
    const ending_case cases[] = {
        {"EOD", wire("EOD"), "SYN SYN", "GET FILE END EOD<SYN> close file P1 5Byte\nSYN>\n", 0,
         "G01\r\n", "<missing>"},
        // A SYN after data is the peer starting its session again: what came
        // is a fragment.
        {"SYN", SYN, "SYN SYN", "GET SYN<SYN>" + kept_line + " close file P1 5Byte\nSYN>\n", 1,
         "OLD", "G01\r\n"},
        {"RST", wire("RST"), "SYN", "GET UNK<SYN>" + kept_line + " close file P1 5Byte\nSYN>\n", 1,
         "OLD", "G01\r\n"},
        {"ALM", wire("ALM"), "SYN", "GET UNK<SYN>" + kept_line + " close file P1 5Byte\nSYN>\n", 1,
         "OLD", "G01\r\n"},
        {"unknown token, good check", "8AXYZ\x03", "RTY", "GET BAD DATA RESET COM\nRTY>", 0,
         "G01\r\n", "<missing>"},
    };
    for (const ending_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        script::reset();
        exit_status_reset();
        names({"P1"});
        // Old content shows whether P1 was replaced: it must survive each ending that breaks the
        // file off.
        dir.write("P1", "OLD");
        std::vector<std::string> replies = receive_replies({"G01\n"}, c.ending);
        // Here the ending does not finish the file: it draws an RTY, and the peer must then have
        // an EOD ready. The two empty entries are taken off and put back behind that EOD, where
        // they answer the closing SYNs.
        if (c.sent_after_data == "RTY") {
            replies.pop_back();
            replies.pop_back();
            replies = replies + std::vector<std::string>{wire("EOD"), "", ""};
        }
        pa_test::scripted_peer peer(replies);
        EXPECT_EQ(run(protocol_a_receive), -1);
        EXPECT_EQ(peer.replies_left(), 0u);
        EXPECT_EQ(dir.read("P1"), c.file);
        EXPECT_EQ(dir.read("KORTA000.TMP"), c.kept);
        // Removed so that the next case starts without it; the last case expects no such file
        // after ALM has left one.
        unlink("KORTA000.TMP");
        EXPECT_EQ(peer.tokens(), "SYN SYN RDY GTD GTD " + c.sent_after_data +
                                     (c.sent_after_data == "RTY" ? " SYN SYN" : ""));
        EXPECT_NE(fake::screen().find(c.screen_has), std::string::npos) << fake::screen();
        EXPECT_EQ(exit_status_failed(), c.failed);
    }
}

TEST_F(modes, receive_bad_frame_gets_rty_after_three_seconds_and_a_restart)
{
    names({"P1"});
    pa_test::scripted_peer peer(handshake_replies() +
                                std::vector<std::string>{"\xFF", wire("DAT", "A\n"), wire("EOD"), "", ""});
    uint32_t start = fake::now_ms();
    EXPECT_EQ(run(protocol_a_receive), -1);
    EXPECT_GE(fake::now_ms() - start, 5000u);
    EXPECT_EQ(peer.tokens(), "SYN SYN RDY GTD RTY GTD SYN SYN");
    EXPECT_EQ(script::line().opens, 1);
    EXPECT_EQ(dir.read("P1"), "A\r\n");
}

TEST_F(modes, receive_write_failure_ends_the_file_and_fails_the_run)
{
    // /dev/full is a Linux device that opens normally but fails writes for lack of space, so the
    // error comes during the transfer and not at the open.
    names({"/dev/full", "P2"});
    // The peer answers the handshake, serves /dev/full with blocks without
    // end and P2 with one block.
    std::string serving;
    pa_test::scripted_peer peer([&](const std::string& frame) -> std::string {
        // Six bytes of a frame are not data: two check digits, three for the token and the ETX. A
        // GTD with data names the file to serve, and serving remembers it for the empty GTDs that
        // follow.
        const std::string token = frame.substr(2, 3), data = frame.substr(5, frame.size() - 6);
        if (token == "SYN" || token == "RDY")
            return frame;
        if (token != "GTD")
            return "";
        if (!data.empty()) {
            serving = data;
            return wire("DAT", serving == "P2" ? "P2\n" : std::string(4000, 'A'));
        }
        return serving == "P2" ? wire("EOD") : wire("DAT", std::string(4000, 'A'));
    });
    EXPECT_EQ(run(protocol_a_receive), -1);
    const std::string& screen = fake::screen();
    EXPECT_NE(screen.find("file write error : /dev/full\n close file /dev/full"), std::string::npos)
        << screen;
    // The peer sends no EOD for /dev/full, so the receiver has to end that file by itself. P2 must
    // still arrive complete, while the exit status stays 1.
    EXPECT_EQ(screen.find("GET FILE END EOD<SYN> close file /dev/full"), std::string::npos);
    EXPECT_NE(screen.find("GET FILE END EOD<SYN> close file P2 4Byte\nSYN>\n"), std::string::npos);
    EXPECT_EQ(dir.read("P2"), "P2\r\n");
    EXPECT_EQ(exit_status_failed(), 1);
}

TEST_F(modes, receive_file_that_cannot_be_created_ends_the_run_with_code_1)
{
    names({"no/such/P1"});
    EXPECT_EQ(run(protocol_a_receive), 1);
    EXPECT_NE(fake::screen().find(" cant open write file no/such/P1\n"), std::string::npos);
    // The file is opened before the handshake, so no frame goes out and the test needs no peer.
    EXPECT_TRUE(script::line().tx.empty());
}

}  // namespace
