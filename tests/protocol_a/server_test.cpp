// The protocol A server: its answer to every token, the files it sends for
// GTD in both modes, the files it takes for RTD, and the names it refuses.
#include "protocol_a/protocol_a.h"

#include <sys/stat.h>
#include <unistd.h>

#include "frame/counters.h"
#include "pa_fixture.h"
#include "tape/protocol_b.h"
#include "temp_dir.h"

namespace {

using pa_test::parity;
using pa_test::wire;

// Counts 2 + 6 + 8 + 4 + 2 = 22 bytes, which is where the 22Byte in the expected screen messages
// comes from; changing this text means changing those.
const std::string program = "%\nO0001\nG01 X1.\nM30\n%\n";

// Plays a scripted peer against the server. In the reply lists below, the server's opening SYN
// comes first, unprompted, and a final "" stands for a peer that has gone quiet and draws no
// answer.
class server : public pa_test::fixture {
protected:
    void SetUp() override
    {
        // The base set-up goes first, so the two settings below are the last word on run_config
        // when a test body starts.
        pa_test::fixture::SetUp();
        run_config.a_server = 1;
        run_config.transfer_mode = MODE_SERVER;
    }

    // Runs the server against replies until the peer has nothing more to say.
    void run(pa_test::scripted_peer& peer)
    {
        // The server loop is left through the exception the scripted peer throws, not by a return.
        // Checking that no replies are left then shows that the server read the script to its end
        // and did not stop halfway.
        EXPECT_THROW(protocol_a_server(), pa_test::peer_silent);
        EXPECT_EQ(peer.replies_left(), 0u);
    }

    // The data of the DAT frames korta sent, parity cleared, joined.
    static std::string dat_text(const pa_test::scripted_peer& peer)
    {
        std::string text;
        for (const std::string& f : peer.frames()) {
            // A frame is two check characters, a three-letter token, the data and one closing
            // byte, so the token is at offset 2 and the data at 5. substr throws if a frame has
            // fewer than two characters.
            if (f.substr(2, 3) != "DAT")
                continue;
            // Comparing i + 1 with the size leaves out the closing byte without an unsigned
            // subtraction that could wrap. A DAT without data is 6 bytes long, so the loop adds
            // nothing.
            for (size_t i = 5; i + 1 < f.size(); ++i)
                text += static_cast<char>(f[i] & 0x7F);
        }
        return text;
    }

    fake::temp_dir dir;
};

TEST_F(server, answers_each_token_outside_a_transfer)
{
    // After the opening SYN the answers pair off in order: SYN gets SYN, RDY gets RDY, RST gets
    // ARS, ALM gets SAT and SAT gets SET. RTY, DAT and EOD make no sense outside a transfer and
    // get SYN, as do WAT and the unknown XYZ. That makes ten answers and eleven tokens.
    pa_test::scripted_peer peer({wire("SYN"), wire("RDY"), wire("RST"), wire("ALM"),
                                 wire("SAT", "x"), wire("RTY", "1"), wire("DAT", "G01\n"),
                                 wire("EOD"), wire("WAT"), "8AXYZ\x03", ""});
    run(peer);
    EXPECT_EQ(peer.tokens(), "SYN SYN RDY ARS SAT SET SYN SYN SYN SYN SYN");
    EXPECT_EQ(fake::screen(), "");
    // Even an unknown token is answered without reopening the line, unlike the bad frames of the
    // next test.
    EXPECT_EQ(script::line().opens, 0);
}

TEST_F(server, a_bad_frame_gets_syn_after_a_second_and_a_line_restart)
{
    struct bad_case {
        const char* name;
        std::string frame;
    };
    // The x in the last case is a plain letter put before the frame, not part of an escape; it
    // shifts the check characters and the token by one place.
    const bad_case cases[] = {{"wrong check", "00SYN\x03"}, {"no frame", "\xFF"}, {"stray byte", "xFDSYN\x03"}};
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once per test, not once per loop round, so the screen text and the line's
        // open and close records have to be cleared here. Otherwise the second case would see two
        // error lines and two opens.
        fake::reset();
        script::reset();
        pa_test::scripted_peer peer({c.frame, wire("RDY"), ""});
        run(peer);
        // The second SYN answers the bad frame, and the RDY after it shows that the server is back
        // in step on the restarted line.
        EXPECT_EQ(peer.tokens(), "SYN SYN RDY");
        EXPECT_EQ(fake::screen(), "ERR-RETRY SYN SEND  10:20:31\n");
        EXPECT_EQ(script::line().closes, std::vector<int16_t>{0});
        EXPECT_EQ(script::line().opens, 1);
    }
}

struct gtd_case {
    const char* name;
    // Copied to run_config.expand_subprograms: 0 sends the file as it is, 1 expands the programs
    // it calls.
    int16_t expand;
    std::string request;   // the GTD's data field
    // Goes into file_names[0], with nullptr for no name. The cases that set it leave the request
    // empty, so the table does not settle which name wins when both are given.
    const char* command_line_name;
    std::string sent;      // korta's tokens after its first SYN
    std::string screen_has;
    std::string end_message;
};

// A whole-file send of the program that goes: its size and the end message
// name the file that was opened.
gtd_case whole_file_sent(const char* name, const std::string& request, const char* command_line_name,
                         const std::string& opened)
{
    return {name, 0, request, command_line_name, "DAT EOD", "FILE " + opened + " : 22Byte\n",
            "SEND(A) NO_SUB MODE END " + opened + " 22Byte"};
}

TEST_F(server, gtd_sends_the_named_file_in_both_modes)
{
    dir.write("P1", program);
    dir.write("EMPTY", "");
    // The name the server falls back on when neither the request nor the command line gives one.
    dir.write("KORTAPUT.DAT", program);
    dir.write("O1234 X", program);
    dir.write("CMD", program);
    mkdir("sub", 0755);
    dir.write("sub/P1", program);
    // The two modes differ on an empty file: a whole-file send answers EOD, as a transfer of 0
    // bytes, while a sub-program send refuses with RST. A space in the requested name is kept
    // here, whereas RTD cuts the name there.
    const gtd_case cases[] = {
        {"whole file", 0, "P1", nullptr, "DAT EOD", "FILE P1 : 22Byte\n",
         "\rSEND(A) NO_SUB MODE END P1 22Byte 100% "},
        {"whole file missing", 0, "NONE", nullptr, "RST", "NO_SUB MODE NO FILE NONE  10:20:30\n",
         "\rSEND(A) NO_SUB MODE END NONE 0Byte 0% "},
        {"whole file empty", 0, "EMPTY", nullptr, "EOD", "FILE EMPTY : 0Byte\n",
         "\rSEND(A) NO_SUB MODE END EMPTY 0Byte 0% "},
        whole_file_sent("whole file, name with a space", "O1234 X", nullptr, "O1234 X"),
        whole_file_sent("whole file, no name", "", nullptr, "KORTAPUT.DAT"),
        whole_file_sent("whole file, command line name", "", "CMD", "CMD"),
        whole_file_sent("whole file, command line directory", "", "sub/P1", "sub/P1"),
        {"sub-program", 1, "P1", nullptr, "DAT EOD", "SEND(A) SUB MODE START P1  10:20:30\n",
         "SEND(A) SUB MODE END P1 "},
        {"sub-program missing", 1, "NONE", nullptr, "RST", " NOFILE NONE  10:20:30\n",
         "SEND(A) SUB MODE END NONE 0Byte 0% "},
        {"sub-program empty", 1, "EMPTY", nullptr, "RST", " NO_SIZE EMPTY\n",
         "SEND(A) SUB MODE END EMPTY 0Byte"},
    };
    for (const gtd_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        script::reset();
        run_config.expand_subprograms = c.expand;
        file_names[0] = c.command_line_name;
        progress_shown = 0;
        std::vector<std::string> replies = {wire("GTD", c.request)};
        // rfind with position 0 tests whether the text starts with DAT. The peer then needs a
        // second GTD to ask for what follows the block, and gets EOD. After RST, or EOD straight
        // away, the server waits for a new request, so no further reply is scripted.
        if (c.sent.rfind("DAT", 0) == 0)
            replies.push_back(wire("GTD"));
        replies.push_back("");
        pa_test::scripted_peer peer(replies);
        run(peer);
        EXPECT_EQ(peer.tokens(), "SYN " + c.sent);
        EXPECT_NE(fake::screen().find(c.screen_has), std::string::npos) << fake::screen();
        EXPECT_NE(fake::screen().find(c.end_message), std::string::npos) << fake::screen();
        if (c.sent.rfind("DAT", 0) == 0) {
            // A whole-file send must match the file byte for byte. An expanded send is checked
            // just for the program's block.
            if (c.expand == 0) {
                EXPECT_EQ(dat_text(peer), program);
            } else {
                EXPECT_NE(dat_text(peer).find("G01 X1.\n"), std::string::npos) << dat_text(peer);
            }
        }
    }
    // file_names is global and outlives the test, so the pointer is cleared for the tests that
    // follow.
    file_names[0] = nullptr;
}

TEST_F(server, gtd_refuses_names_outside_the_current_directory)
{
    mkdir("sub", 0755);
    // A missing file would be answered with RST too. Because sub/P1 and C:P1 really exist, their
    // RST shows that the name itself is refused.
    dir.write("sub/P1", program);
    dir.write("C:P1", program);
    for (int16_t expand : {0, 1}) {
        for (const char* name : {"sub/P1", "sub\\P1", "C:P1", ".", ".."}) {
            SCOPED_TRACE(std::string(name) + (expand != 0 ? " sub-program" : " whole file"));
            fake::reset();
            script::reset();
            run_config.expand_subprograms = expand;
            progress_shown = 0;
            pa_test::scripted_peer peer({wire("GTD", name), ""});
            run(peer);
            EXPECT_EQ(peer.tokens(), "SYN RST");
            // A refused name is reported in the words used for a missing file, which differ by
            // mode: for C:P1 it is " NOFILE C:P1" or "NO_SUB MODE NO FILE C:P1", followed by the
            // time.
            const std::string own = expand != 0 ? std::string(" NOFILE ") + name + "  10:20:30\n"
                                                : std::string("NO_SUB MODE NO FILE ") + name + "  10:20:30\n";
            EXPECT_NE(fake::screen().find(own), std::string::npos) << fake::screen();
            EXPECT_NE(fake::screen().find(std::string(" MODE END ") + name + " 0Byte 0%"),
                      std::string::npos)
                << fake::screen();
        }
    }
}

TEST_F(server, gtd_opens_no_called_file_outside_the_current_directory)
{
    const std::string secret = "%\n(SECRET TEXT)\nG01X9.\nM99\n%\n";
    mkdir("work", 0755);
    mkdir("work/sub", 0755);
    // One copy above the working directory and one below it, so that ../SECRET, sub/SECRET and the
    // absolute path lead to a real file and their refusal is not a plain failure to open.
    dir.write("SECRET", secret);
    dir.write("work/sub/SECRET", secret);
    dir.write("work/B:1001", "%\nG01X1.0Y2.0\nM99\n%\n");
    ASSERT_EQ(chdir("work"), 0);
    const std::string absolute = dir.path() + "/SECRET";
    run_config.expand_subprograms = 1;
    const std::string outside[] = {"../SECRET", "sub/SECRET", "sub\\SECRET", absolute, "B:../SECRET",
                                   ".."};
    for (const std::string& called : outside) {
        SCOPED_TRACE(called);
        fake::reset();
        script::reset();
        dir.write("work/MAIN", "%\nO0001\n(C " + called + ")\nM30\n%\n");
        pa_test::scripted_peer peer({wire("GTD", "MAIN"), ""});
        run(peer);
        // RST without a DAT before it: the failed call is found before any block of MAIN has gone
        // out.
        EXPECT_EQ(peer.tokens(), "SYN RST");
        const std::string refused = " NOFILE " + called + "  10:20:30\n CALLED FROM MAIN LINE 3\n";
        EXPECT_NE(fake::screen().find(refused), std::string::npos)
            << fake::screen();
    }
    // The call syntax's own names still work.
    fake::reset();
    script::reset();
    dir.write("work/MAIN", "%\nO0001\n(C B:1001)\nM30\n%\n");
    // The header of the called file goes in a block of its own.
    pa_test::scripted_peer peer({wire("GTD", "MAIN"), wire("GTD"), wire("GTD"), ""});
    run(peer);
    // Three GTDs are needed: the first two fetch a block each and the third gets EOD.
    EXPECT_EQ(peer.tokens(), "SYN DAT DAT EOD");
    EXPECT_NE(dat_text(peer).find("G01X1.0Y2.0\n"), std::string::npos);
    // An operator's own send is not confined.
    fake::reset();
    script::reset();
    run_config.a_server = 0;
    run_config.monitor = 2;
    dir.write("work/MAIN", "%\nO0001\n(C ../SECRET)\nM30\n%\n");
    EXPECT_EQ(expand_file("MAIN", 1, 1, 1, nullptr), 0);
    EXPECT_NE(fake::screen().find(" OPEN_ ../SECRET"), std::string::npos);
    // The working directory belongs to the whole process, so the chdir into work is undone before
    // the fixture is torn down.
    ASSERT_EQ(chdir(".."), 0);
}

// No program text ends the server: a call that cannot be made, whatever
// the reason, is answered with RST and reported with its file and line, and
// the next request is served.
TEST_F(server, a_call_that_cannot_be_made_gets_rst_and_the_server_goes_on)
{
    run_config.expand_subprograms = 1;
    dir.write("P1", program);
    // Ordinary comment text can read as a call. In "HEIGHT & COOLANT" the word after the & is
    // taken as a file name, giving NOFILE COOLANT; with a further word, as in "COOLANT ON", the
    // macro file MCATMAC is wanted as well, and its absence is reported first.
    struct call_case {
        const char* what;
        std::string line;  // line 3 of the program requested
        std::string macro_file;
        std::string reported;
    } cases[] = {
        {"an & in a comment, words after it, no macro file",
         "N35 Z1. M08 (INITIAL CLEARANCE HEIGHT & COOLANT ON)", "",
         "Cant read MCATMAC : NO FILE\n"},
        {"an entry the macro file lacks", "(C P1, @DEEP)", "@FLAT:Z*=Z0\n", "Cant find MCATMAC ENTRY \n"},
        {"an & in a comment, no such file", "N35 Z1. M08 (HEIGHT & COOLANT)", "",
         " NOFILE COOLANT  10:20:30\n"},
        {"a file outside the directory", "(C ../P1)", "", " NOFILE ../P1  10:20:30\n"},
    };
    for (const call_case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::reset();
        script::reset();
        // Drops the macro file an earlier case left behind, since an empty macro_file means that
        // none exists. The result is ignored because there may be nothing to remove.
        unlink("MCATMAC");
        if (!c.macro_file.empty())
            dir.write("MCATMAC", c.macro_file);
        dir.write("BAD", "%\nO0001\n" + c.line + "\nM30\n%\n");
        // BAD gets RST, then P1 is requested on the same run and needs its own second GTD to reach
        // EOD.
        pa_test::scripted_peer peer({wire("GTD", "BAD"), wire("GTD", "P1"), wire("GTD"), ""});
        run(peer);
        EXPECT_EQ(peer.tokens(), "SYN RST DAT EOD");
        // Each reported text ends in a newline, so this also checks that the CALLED FROM line
        // comes directly after the reason.
        EXPECT_NE(fake::screen().find(c.reported + " CALLED FROM BAD LINE 3\n"), std::string::npos)
            << fake::screen();
        EXPECT_NE(fake::screen().find("SEND(A) SUB MODE END BAD 0Byte 0% "), std::string::npos);
        EXPECT_EQ(fake::screen().find("*** STOP ***"), std::string::npos);
        EXPECT_NE(dat_text(peer).find("G01 X1.\n"), std::string::npos);
    }
    unlink("MCATMAC");
}

struct rtd_case {
    const char* name;
    std::string request;
    const char* command_line_name;
    std::string sent;
    // Empty when the request must be refused; the loop then scripts no DAT or EOD and reads no
    // file back.
    std::string stored_as;
    std::string screen_has;
};

TEST_F(server, rtd_receives_into_the_named_file)
{
    mkdir("sub", 0755);
    // With no name from either side RTD is refused, where GTD would fall back on a default file. A
    // directory is accepted from the command line but not from the peer.
    const rtd_case cases[] = {
        {"name", "O1234", nullptr, "GTD GTD SET", "O1234", "RECV(A) END O1234 5Byte"},
        {"cut at the space", "O1234 X", nullptr, "GTD GTD SET", "O1234", "RECV(A) END O1234 5Byte"},
        {"command line name", "", "CMD", "GTD GTD SET", "CMD", "RECV(A) END CMD 5Byte"},
        {"command line directory", "", "sub/IN", "GTD GTD SET", "sub/IN", "RECV(A) END sub/IN 5Byte"},
        {"no name at all", "", nullptr, "RST", "", "Can't Open Write File \n"},
        {"directory part", "sub/P2", nullptr, "RST", "", "Can't Open Write File sub/P2\n"},
        {"backslash", "sub\\P2", nullptr, "RST", "", "Can't Open Write File sub\\P2\n"},
        {"drive", "C:P2", nullptr, "RST", "", "Can't Open Write File C:P2\n"},
        {"dot dot", "..", nullptr, "RST", "", "Can't Open Write File ..\n"},
    };
    for (const rtd_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        script::reset();
        file_names[0] = c.command_line_name;
        std::vector<std::string> replies = {wire("RTD", c.request)};
        if (!c.stored_as.empty()) {
            // RTD is answered with GTD, this block with another GTD for the next one, and EOD with
            // SET, which gives the GTD GTD SET of the table.
            replies.push_back(wire("DAT", parity("G01\n")));
            replies.push_back(wire("EOD"));
        }
        replies.push_back("");
        pa_test::scripted_peer peer(replies);
        run(peer);
        EXPECT_EQ(peer.tokens(), "SYN " + c.sent);
        EXPECT_NE(fake::screen().find(c.screen_has), std::string::npos) << fake::screen();
        if (!c.stored_as.empty()) {
            // The parity bits are gone and the line feed is stored as CR LF, so the 4 characters
            // sent become the 5Byte of the end message.
            EXPECT_EQ(dir.read(c.stored_as), "G01\r\n");
        }
    }
    file_names[0] = nullptr;
    // An RST alone would not show that no file was left behind, so the refused names are looked up
    // on disk as well.
    EXPECT_EQ(dir.read("sub/P2"), "<missing>");
    EXPECT_EQ(dir.read("C:P2"), "<missing>");
}

TEST_F(server, a_failed_block_exchange_ends_with_the_block_answer_then_rst)
{
    dir.write("P1", program);
    run_config.expand_subprograms = 0;
    // The peer answers the first DAT with ALM. That one reply draws two tokens: SAT, the usual
    // answer to ALM, then RST to end the transfer.
    pa_test::scripted_peer peer({wire("GTD", "P1"), wire("ALM"), ""});
    run(peer);
    EXPECT_EQ(peer.tokens(), "SYN DAT SAT RST");
    EXPECT_NE(fake::screen().find("GET ALM fst=3"), std::string::npos);
}

}  // namespace
