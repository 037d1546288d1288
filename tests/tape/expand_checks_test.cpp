// Characters the line's code cannot carry: outside a comment a send with
// expansion refuses the program before its first byte, naming the file,
// the line, the column and the character; inside a comment the code's
// substitute goes out.
#include <gtest/gtest.h>

#include <string>

#include "expand_fixture.h"
#include "fake_platform.h"
#include "frame/run_config.h"
#include "line/line.h"
#include "script_line.h"
#include "tape/tape_codes.h"

namespace {

using checks_test = ExpandTest;

// Shift JIS for a Japanese comment: "外径" (outer diameter).
const std::string SJIS = "\x8A\x4F\x8C\x61";

struct refused_case {
    const char* what;
    int16_t code;
    int16_t a_server;
    files fs;
    std::string message;
};

TEST_F(checks_test, a_character_outside_a_comment_that_would_change_refuses_the_send)
{
    const std::string sub_macro = "%\nG01X1.\n#10000=100\nM99\n%\n";
    const refused_case cases[] = {
        {"EIA: = of a macro assignment", TAPE_EIA, 0,
         {{"MAIN", "%\nO0001\n#10000=100\nM98 P#10000\nM30\n%\n"}},
         " CODE_ERR MAIN LINE 3 COLUMN 7: \"=\" GOES OUT AS A BLANK IN EIA\n"},
        {"EIA: brackets", TAPE_EIA, 0, {{"MAIN", "%\nO0001\nM98 P[#10000]\nM30\n%\n"}},
         " CODE_ERR MAIN LINE 3 COLUMN 6: \"[\" GOES OUT AS A BLANK IN EIA\n"},
        {"EIA: lower case", TAPE_EIA, 0, {{"MAIN", "%\nO0001 (TURNING)\ng01 x1.\nM30\n%\n"}},
         " CODE_ERR MAIN LINE 3 COLUMN 1: \"g\" GOES OUT AS \"G\" IN EIA\n"},
        {"EIA: after a comment on the same line", TAPE_EIA, 0,
         {{"MAIN", "%\nO0001 (TURNING)\nG01 (FEED) X*2.\nM30\n%\n"}},
         " CODE_ERR MAIN LINE 3 COLUMN 13: \"*\" GOES OUT AS \"#\" IN EIA\n"},
        {"EIA: in a called file", TAPE_EIA, 0,
         {{"MAIN", "%\nO0001\n(C B:1001)\nM30\n%\n"}, {"B:1001", sub_macro}},
         " CODE_ERR B:1001 LINE 3 COLUMN 7: \"=\" GOES OUT AS A BLANK IN EIA\n"
         " CALLED FROM MAIN LINE 3\n"},
        {"ISO: Shift JIS outside a comment", TAPE_ISO, 0,
         {{"MAIN", "%\nO0001 (POCKET)\nG01 X1. " + SJIS + "\nM30\n%\n"}},
         " CODE_ERR MAIN LINE 3 COLUMN 9: 0x8A GOES OUT AS A BLANK IN ISO\n"},
        {"ISO before a code is fixed", TAPE_CODE_NONE, 0,
         {{"MAIN", "%\nO0001 (POCKET)\nG01 X1. " + SJIS + "\nM30\n%\n"}},
         " CODE_ERR MAIN LINE 3 COLUMN 9: 0x8A GOES OUT AS A BLANK IN ISO\n"},
        {"protocol A: Shift JIS outside a comment", TAPE_ASCII, 1,
         {{"MAIN", "%\nO0001 (POCKET)\nG01 X1. " + SJIS + "\nM30\n%\n"}},
         " CODE_ERR MAIN LINE 3 COLUMN 9: 0x8A GOES OUT AS A BLANK IN PROTOCOL-A\n"},
        {"protocol A: DEL would cut the frame", TAPE_ASCII, 1,
         {{"MAIN", "%\nO0001 (POCKET)\nG01 X1.\x7F\nM30\n%\n"}},
         " CODE_ERR MAIN LINE 3 COLUMN 8: 0x7F GOES OUT AS A BLANK IN PROTOCOL-A\n"},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        fake::temp_dir case_dir;
        write(c.fs);
        run_config.tape_code = c.code;
        run_config.a_server = c.a_server;
        // A peer that answers a frame with a byte that is none, so that a
        // block sent ends the send rather than waits for ever.
        run_config.elapsed_check = elapsed_check_host;
        if (c.a_server != 0) {
            script::line().peer = [] {
                if (!script::line().tx.empty() && script::line().rx.empty())
                    script::push_rx({0xFF});
            };
        }
        EXPECT_EQ(expand_file("MAIN", 1, 1, 1, nullptr), -1);
        EXPECT_EQ(script::tx_string(), "");
        EXPECT_NE(fake::screen().find(c.message), std::string::npos) << fake::screen();
        EXPECT_EQ(fake::screen().find("START"), std::string::npos);
    }
}

// What a reader of EIA gets back from the codes sent.
std::string eia_read_back(const std::string& sent)
{
    std::string text;
    for (unsigned char b : sent)
        text += static_cast<char>(eia_decode(b));
    return text;
}

TEST_F(checks_test, inside_comments_the_codes_substitute_goes_out)
{
    struct sent_case {
        const char* what;
        int16_t code;
        std::string program;
        std::string read_back;  // what the controller reads
    } cases[] = {
        {"EIA: lower case and = in a comment", TAPE_EIA,
         "%\nO0001 (turning x=5)\nG01 X1.\t(feed)\nM30\n%\n",
         "%\n( MAIN)\nO0001 (TURNING X 5)\nG01 X1. (FEED)\nM30\n%\n"},
        {"ISO: Shift JIS in a comment", TAPE_ISO, "%\nO0001 (POCKET)\nG01 X1. (" + SJIS + ")\nM30\n%\n",
         // Each byte with bit 7 set goes out as a blank; the second byte
         // of a Shift JIS character may be plain ASCII.
         "%\n( MAIN)\nO0001 (POCKET)\nG01 X1. ( O a)\nM30\n%\n"},
        {"ASCII carries every byte", TAPE_ASCII, "%\nO0001 (POCKET)\n#1=[" + SJIS + "]\nM30\n%\n",
         "%\n( MAIN)\nO0001 (POCKET)\n#1=[" + SJIS + "]\nM30\n%\n"},
    };
    for (const sent_case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        write({{"MAIN", c.program}});
        run_config.tape_code = c.code;
        fake::poll_step_ms() = 0;
        EXPECT_EQ(expand_file("MAIN", 1, 1, 1, nullptr), 0) << fake::screen();
        const std::string sent = script::tx_string();
        if (c.code == TAPE_EIA) {
            EXPECT_EQ(eia_read_back(sent), c.read_back);
        } else if (c.code == TAPE_ISO) {
            EXPECT_EQ(sent, iso(c.read_back));
        } else {
            EXPECT_EQ(sent, c.read_back);
        }
    }
}

}  // namespace
