// Sub-program expansion over small programs on the disk: what goes on the
// line (ASCII, so the bytes are the text), the result, and the messages.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "expand_fixture.h"
#include "fake_platform.h"
#include "frame/counters.h"
#include "frame/log_file.h"
#include "frame/report.h"
#include "frame/run_config.h"
#include "platform/platform.h"
#include "script_line.h"
#include "tape/expand.h"
#include "tape/protocol_b.h"

namespace {

// Messages are searched with this text joined on, so " NOFILE MAIN" + T matches a message that
// ends right after the name and not one that names a longer file.
const std::string T = "  10:20:30\n";  // the blank of the format, then the time stamp
const std::string PERCENT_RULE =
    "  A \"%\" ENDS THE PROGRAM ON THE CONTROLLER: IT MUST STAND ALONE ON ITS LINE\n";

// The example program and the sub-program it calls.
const std::string MAIN_N = "%\nO0001\n(C B:1001)\nM30\n%\n";
// 20 bytes: 2 + 12 + 4 + 2. A called file under 16 bytes is refused with NO_SIZE, so shortening
// this text can turn the passing sends into failures. Changing its length or that of MAIN_N (25
// bytes) also breaks the "FILE ... Byte" messages expected further down.
const std::string SUB = "%\nG01X1.0Y2.0\nM99\n%\n";

using expand_test = AsciiExpandTest;

// One send: the files on the disk, two settings of the run, and what must come back. sent is
// compared as a whole, so a stray blank or an extra line fails the row.
struct send_case {
    const char* what;
    files fs;
    // 0 sends the generated headers and the programs' own comments, 1 (-k) drops both, 2 (-K)
    // drops the generated headers and keeps the programs' own.
    int16_t comment_mode;
    // With 1 an O call is headed by L instead of O, and the called file's M99 and M30 go out as
    // G68.
    int16_t l_form;
    int16_t result;
    std::string sent;
};

// A call line is replaced by a header and the text between the called file's "%" lines. With
// MAIN_N and SUB the line (C B:1001) becomes "N1001 ", "(B:1001-001)" and G01X1.0Y2.0; SUB's "%"
// lines and M99 are left out, and the caller goes on with its M30. The call with CC is an O call,
// which keeps the M99 and has no "-001" in its comment.
TEST_F(expand_test, calls_headers_end_codes_and_comments)
{
    // Holds a comment of its own, which tells the two comment settings apart: (TOOL 1) goes out
    // with 2 and is dropped with 1.
    const std::string sub_tool = "%\n(TOOL 1)\nG01X1.0Y2.0\nM99\n%\n";
    // Has M30 and M99 as codes and M30 inside a comment, so the L form must change two lines to
    // G68 and leave (M30 KEEP) alone.
    const std::string sub_o = "%\nG01X1.0Y2.0\nM30\n(M30 KEEP)\nM99\n%\n";
    // Differs from MAIN_N by one letter: CC asks for the O call.
    const std::string main_o = "%\nO0001\n(CC B:1001)\nM30\n%\n";
    // In the "(C with &" row B:1001 does not exist; the send passes because the "&" decides and
    // B:1002 alone is called. An "&" call replaces its whole line, so G00 before it is not sent.
    // In an N call M99 drops its line even from inside a comment, while G68 does so at the start
    // of a line: M05G68 stays. The NUL row gives its length, 30, because the string would
    // otherwise end at its first NUL. For file Q the header number is empty, as the number is what
    // follows the first two characters of B:1001.
    const send_case cases[] = {
        {"N call", {{"MAIN", MAIN_N}, {"B:1001", SUB}}, 0, 0, 0,
         "%\n( MAIN)\nO0001\nN1001 \n(B:1001-001)\nG01X1.0Y2.0\nM30\n%\n"},
        {"N call with a comma", {{"MAIN", "%\nO0001\n(C,B:1001)\nM30\n%\n"}, {"B:1001", SUB}}, 0, 0, 0,
         "%\n( MAIN)\nO0001\nN1001 \n(B:1001-001)\nG01X1.0Y2.0\nM30\n%\n"},
        {"O call", {{"MAIN", main_o}, {"B:1001", SUB}}, 0, 0, 0,
         "%\n( MAIN)\nO0001\nO1001 \n(B:1001)\nG01X1.0Y2.0\nM99\nM30\n%\n"},
        {"O call, L form", {{"MAIN", main_o}, {"B:1001", SUB}}, 0, 1, 0,
         "%\n( MAIN)\nO0001\nL1001 \n(B:1001)\nG01X1.0Y2.0\nG68\nM30\n%\n"},
        {"O call, L form: M30 too, not in a comment", {{"MAIN", main_o}, {"B:1001", sub_o}}, 0, 1, 0,
         "%\n( MAIN)\nO0001\nL1001 \n(B:1001)\nG01X1.0Y2.0\nG68\n(M30 KEEP)\nG68\nM30\n%\n"},
        {"-k drops generated and own comments", {{"MAIN", MAIN_N}, {"B:1001", sub_tool}}, 1, 0, 0,
         "%\nO0001\nG01X1.0Y2.0\nM30\n%\n"},
        {"-K drops generated comments only", {{"MAIN", MAIN_N}, {"B:1001", sub_tool}}, 2, 0, 0,
         "%\nO0001\n(TOOL 1)\nG01X1.0Y2.0\nM30\n%\n"},
        {"& call by N number", {{"MAIN", "%\nO0001\nG00&(B:1001)\nM30\n%\n"}, {"B:1001", SUB}}, 0, 0, 0,
         "%\n( MAIN)\nO0001\nN1001 \n(B:1001-001)\nG01X1.0Y2.0\nM30\n%\n"},
        {"&& and &C calls by O number",
         {{"MAIN", "%\nO0001\n&&(B:1001)\nX&C(B:1001)\nM30\n%\n"}, {"B:1001", SUB}}, 0, 0, 0,
         "%\n( MAIN)\nO0001\nO1001 \n(B:1001)\nG01X1.0Y2.0\nM99\n"
         "O1001 \n(B:1001)\nG01X1.0Y2.0\nM99\nM30\n%\n"},
        {"(C with & is an & call",
         {{"MAIN", "%\nO0001\n(C B:1001 &(B:1002)\nM30\n%\n"}, {"B:1002", SUB}}, 0, 0, 0,
         "%\n( MAIN)\nO0001\nN1002 \n(B:1002-001)\nG01X1.0Y2.0\nM30\n%\n"},
        {"N call: end codes and G68 dropped",
         {{"MAIN", MAIN_N},
          {"B:1001", "%\nM05\nM30\nM02\nG68\nM05G68\nG01 X1.(M99)\nG68X1.\nG01X2.\n%\n"}},
         0, 0, 0, "%\n( MAIN)\nO0001\nN1001 \n(B:1001-001)\nM05\nM05G68\nG01X2.\nM30\n%\n"},
        {"; and _ outside comments", {{"MAIN", "%\nG00_X0;G01Y1\nG00_X0 (SAFE);\n%\n"}}, 0, 0, 0,
         "%\n( MAIN)\nG00 X0\nG01Y1\nG00_X0 (SAFE);\n%\n"},
        {"top-level comments and end codes stay", {{"MAIN", "%\n(TOOL 1)\nM99\nG68\nM30\n%\n"}}, 0, 0,
         0, "%\n( MAIN)\n(TOOL 1)\nM99\nG68\nM30\n%\n"},
        {"title line, then %: sent from the %", {{"MAIN", "O1234 TITLE\n%\nG01X5\nM30\n%\n"}}, 0, 0,
         0, "%\n( MAIN)\nG01X5\nM30\n%\n"},
        {"title and blank lines, -K: the % unchanged",
         {{"MAIN", "O1234 TITLE\n\n%\nG01X5\nM30\n%\n"}}, 2, 0, 0, "%\nG01X5\nM30\n%\n"},
        {"title line, then a call after the %",
         {{"MAIN", "O1234 TITLE\n%\n(C B:1001)\nM30\n%\n"}, {"B:1001", SUB}}, 0, 0, 0,
         "%\nN1001 \n(B:1001-001)\nG01X1.0Y2.0\nM30\n%\n"},
        {"second line a call: first line unchanged",
         {{"MAIN", "%\n(C B:1001)\nM30\n%\n"}, {"B:1001", SUB}}, 0, 0, 0,
         "%\nN1001 \n(B:1001-001)\nG01X1.0Y2.0\nM30\n%\n"},
        {"second line an & call: first line unchanged",
         {{"MAIN", "%\nG0&(B:1001)\nM30\n%\n"}, {"B:1001", SUB}}, 0, 0, 0,
         "%\nN1001 \n(B:1001-001)\nG01X1.0Y2.0\nM30\n%\n"},
        {"NUL bytes are blank tape, left out",
         {{"MAIN", std::string("\0\0\0%\nO0001\n\0\0\nG01\0X1.\nM30\n%\n\0\0", 30)}}, 0, 0, 0,
         "%\n( MAIN)\nO0001\nG01X1.\nM30\n%\n"},
        {"text after the closing % not sent", {{"MAIN", "%\nG01X1.\n%\nG01X2.\n%\n"}}, 0, 0, 0,
         "%\n( MAIN)\nG01X1.\n%\n"},
        {"% lines with blanks around, % after the closing one unread",
         {{"MAIN", "%  \nG01X1.\n\t% \nG01 (50%)\n"}}, 2, 0, 0, "%  \nG01X1.\n\t% \n"},
        {"no closing %: last line sent once", {{"MAIN", "%\nO0001\nG01X1.\nM30\n"}}, 0, 0, 0,
         "%\n( MAIN)\nO0001\nG01X1.\nM30\n"},
        {"called file without closing %",
         {{"MAIN", MAIN_N}, {"B:1001", "%\nG01X1.0Y2.0\nG01X3.\n"}}, 1, 0, 0,
         "%\nO0001\nG01X1.0Y2.0\nG01X3.\nM30\n%\n"},
        {"short name: header number empty", {{"MAIN", "%\nO0001\n(C Q)\nM30\n%\n"}, {"Q", SUB}}, 0,
         0, 0, "%\n( MAIN)\nO0001\nN \n(    Q-001)\nG01X1.0Y2.0\nM30\n%\n"},
    };
    // All rows run inside one test, so what the fixture does once per test has to be repeated by
    // hand for each row.
    for (const send_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Comes before the row's settings and files, and leaves the line empty; without it the
        // exact comparison at the end of the loop would also see the bytes of the rows before.
        SetUp();
        // A new directory for each row, made before write, which works in the current directory. A
        // B:1001 left by an earlier row could otherwise answer a call here.
        fake::temp_dir case_dir;
        write(c.fs);
        // Both settings are written for each row, zeros included, so a row does not depend on the
        // order of the table.
        run_config.comment_mode = c.comment_mode;
        run_config.l_form = c.l_form;
        EXPECT_EQ(send("MAIN"), c.result);
        EXPECT_EQ(script::tx_string(), c.sent);
    }
}

// Follows one call from start to end: the called file's FILE, OPEN_ and CLOSE messages stand
// between START and _END_ of the main program, on the screen and in the log.
TEST_F(expand_test, messages_of_a_send_on_screen_and_log)
{
    write({{"MAIN", MAIN_N}, {"B:1001", SUB}});
    run_config.log_append = 0;
    log_open("korta");
    EXPECT_EQ(send("MAIN"), 0);
    // Closed before it is read back, so that the whole log is in the file by then.
    log_close();
    // The sizes are those of the files on the disk, 25 and 20 bytes, not of what is sent. On the
    // screen CLOSE and _END_ begin with a CR; the log has none there and ends its lines with CR
    // LF, which is why its text is spelled out without T.
    EXPECT_EQ(fake::screen(), "FILE MAIN : 25Byte\n START MAIN" + T + "FILE B:1001 : 20Byte\n OPEN_ B:1001" +
                                  T + "\r CLOSE B:1001" + T + "\r _END_ MAIN" + T);
    EXPECT_EQ(dir.read("korta.LOG"), "FILE MAIN : 25Byte\r\n START MAIN  10:20:30\r\n"
                                     "FILE B:1001 : 20Byte\r\n OPEN_ B:1001  10:20:30\r\n"
                                     " CLOSE B:1001  10:20:30\r\n _END_ MAIN  10:20:30\r\n");
    // The percentage runs against the whole program as it goes out.
    const std::string sent = "%\n( MAIN)\nO0001\nN1001 \n(B:1001-001)\nG01X1.0Y2.0\nM30\n%\n";
    EXPECT_EQ(script::tx_string(), sent);
    // 54 bytes here, against 25 + 20 = 45 in the two files: headers are counted, dropped lines are
    // not.
    EXPECT_EQ(progress_total, sent.size());
    EXPECT_EQ(xfer_bytes, static_cast<int32_t>(sent.size()));
}

// Four calls of one file make a program of 1854 bytes: 54 from the main program with its header,
// and 450 for each call, 20 of header and 430 of text. A percentage counted file by file would
// fall back at each call and fail the comparison below.
TEST_F(expand_test, the_percentage_runs_once_over_the_whole_program)
{
    std::string sub = "%\n";
    for (int i = 0; i < 40; ++i)
        sub += "G01X" + std::to_string(i) + ".Y1.\n";
    sub += "M99\n%\n";
    std::string main = "%\nO0001\n";
    for (int i = 0; i < 4; ++i)
        main += "G00X0Y0\n(C B:1001)\n";
    main += "M30\n%\n";
    write({{"MAIN", main}, {"B:1001", sub}});
    // The fixture's set-up switches the progress display off with 2; this test reads the numbers
    // it draws.
    run_config.monitor = 0;
    EXPECT_EQ(send("MAIN"), 0);
    const std::string sent = script::tx_string();
    EXPECT_EQ(progress_total, sent.size());
    EXPECT_EQ(xfer_bytes, static_cast<int32_t>(sent.size()));
    EXPECT_EQ(progress_shown, 100);
    // The numbers drawn rise from 1 to 100 over the four calls, each once;
    // 100 comes with the last byte, after the _END_ line.
    std::string screen = fake::screen();
    // Starting from 0 with a strict comparison makes a drawn 0% fail, as well as a number drawn
    // twice.
    int last = 0;
    for (size_t at = screen.find('%'); at != std::string::npos; at = screen.find('%', at + 1)) {
        size_t digits = at;
        // Walks back from the "%" to the first digit of its number. The cast keeps isdigit within
        // the values it is defined for.
        while (digits > 0 && isdigit(static_cast<unsigned char>(screen[digits - 1])))
            --digits;
        // A "%" without digits before it is not a percentage, and stoi would throw on the empty
        // text.
        if (digits == at)
            continue;
        int value = std::stoi(screen.substr(digits, at - digits));
        EXPECT_GT(value, last) << screen;
        last = value;
    }
    EXPECT_EQ(last, 100);
    // 438 = 2 + 10 x 10 + 30 x 11 + 4 + 2: the two "%" lines, ten lines with a one-digit X, thirty
    // with two digits, and M99. The messages come again for each of the four calls.
    EXPECT_EQ(count_of(screen, "FILE B:1001 : 438Byte\n OPEN_ B:1001"), 4) << screen;
    EXPECT_NE(screen.find(" _END_ MAIN" + T + "100%"), std::string::npos) << screen;
}

// One refused send. The result and the empty line are not in the row because they are the same for
// all rows.
struct failure_case {
    const char* what;
    files fs;
    std::string message;  // must stand on the screen
    std::string caller;   // the call's place, when a called file failed
};

// The files are read to the end, calls included, before the first byte goes out. An error deep in
// the tree therefore leaves the line empty, although the lines before it could have been sent.
TEST_F(expand_test, a_send_that_would_fail_sends_nothing)
{
    const std::string calls_missing = "%\nO0001\n(C B:9999)\nM30\n%\n";
    // Line and column count from 1, a title line included. The 0xB0 follows the six characters
    // G01X1., so it is column 7; that file has exactly 16 bytes and just passes the size check.
    // ERR-LOOP names the file that holds the offending call, not the one called: when B:1001 calls
    // MAIN again, B:1001 is reported. In the last row the "&" inside a plain comment is taken for
    // a call of MILLING, on the fourth line of B:1002.
    const failure_case cases[] = {
        {"missing top-level file", {}, " NOFILE MAIN" + T, ""},
        {"missing called file", {{"MAIN", calls_missing}}, " NOFILE B:9999" + T, "MAIN LINE 3"},
        {"called name that would act on the terminal",
         {{"MAIN", "%\nO0001\n(C \x1B]0;X\x07)\nM30\n%\n"}},
         " NOFILE \\x1B]0;X\\x07" + T, "MAIN LINE 3"},
        {"called file under 16 bytes", {{"MAIN", MAIN_N}, {"B:1001", "%\nG01X1.\n%\n"}},
         " NO_SIZE B:1001\n", "MAIN LINE 3"},
        {"called file with a byte above 0x7F", {{"MAIN", MAIN_N}, {"B:1001", "%\nG01X1.\xB0\nM99\n%\n"}},
         " ASC_ERR B:1001 LINE 2 COLUMN 7: 0xB0 IS NOT ASCII\n"
         "  THE FIRST 16 BYTES OF A CALLED FILE MUST BE ASCII\n",
         "MAIN LINE 3"},
        {"top-level file under 16 bytes", {{"MAIN", "%\nG01\n%\n"}}, " NO_SIZE MAIN\n", ""},
        // A program without its opening "%": the one "%" is taken for it.
        {"nothing after the first %", {{"MAIN", "O0001 A LONG TITLE\nG01X1.\n%\n"}},
         " ERR-CLOSE MAIN" + T +
             "  ONE \"%\" LINE ONLY (LINE 3), NO PROGRAM TO EXPAND: -n SENDS THE FILE AS IT IS\n",
         ""},
        {"no % at all", {{"MAIN", "O0001\nG01X1.\nM30\n"}},
         " NO_PROGRAM MAIN" + T + "  NO \"%\" LINE, SO NO PROGRAM TO EXPAND: -n SENDS THE FILE AS IT IS\n",
         ""},
        {"called file without %", {{"MAIN", MAIN_N}, {"B:1001", "O1001\nG01X1.0Y2.0\nM99\n"}},
         " NO_PROGRAM B:1001" + T + "  NO \"%\" LINE: A CALLED FILE HOLDS ITS TEXT BETWEEN \"%\" LINES\n",
         "MAIN LINE 3"},
        {"% in a comment of the top-level file",
         {{"MAIN", "%\nO0001\nG01X1.F500\n(FEED 50%)\nG01X2.\nM30\n%\n"}},
         " ERR-PERCENT MAIN LINE 4" + T + PERCENT_RULE, ""},
        {"% in a comment of a called file",
         {{"MAIN", MAIN_N}, {"B:1001", "%\nG01X1.0Y2.0\nG01X3.(50%)\nM99\n%\n"}},
         " ERR-PERCENT B:1001 LINE 3" + T + PERCENT_RULE, "MAIN LINE 3"},
        {"a title holding % before the first %", {{"MAIN", "O0001 (FEED 50%)\n%\nG01X1.\nM30\n%\n"}},
         " ERR-PERCENT MAIN LINE 1" + T + PERCENT_RULE, ""},
        {"% after text on the closing line", {{"MAIN", "%\nO0001\nG01X1.\nM30 %\n"}},
         " ERR-PERCENT MAIN LINE 4" + T + PERCENT_RULE, ""},
        {"Japanese title in the first 16 bytes",
         {{"MAIN", "%\nO0001(\x8A\x4F\x8C\x61\x8F\x61\x93\xFC\x82\xEA)\nG01X1.\nM30\n%\n"}},
         " ASC_ERR MAIN LINE 2 COLUMN 7: 0x8A IS NOT ASCII\n"
         "  THE FIRST 16 BYTES MUST BE ASCII: -n SENDS THE FILE AS IT IS\n",
         ""},
        {"file calls itself", {{"MAIN", "%\nO0001\n(C MAIN)\nM30\n%\n"}}, " ERR-LOOPMAIN" + T,
         "MAIN LINE 3"},
        {"A calls B, B calls A", {{"MAIN", MAIN_N}, {"B:1001", "%\nG01X1.0\n(C MAIN)\nM99\n%\n"}},
         " ERR-LOOPB:1001" + T, "B:1001 LINE 3"},
        {"cycle below the top",
         {{"MAIN", MAIN_N},
          {"B:1001", "%\nG01X1.0\n(C B:1002)\nM99\n%\n"},
          {"B:1002", "%\nG01X2.0\n(CC B:1001)\nM99\n%\n"}},
         " ERR-LOOPB:1002" + T, "B:1002 LINE 3"},
        {"deep in the tree, after a title line",
         {{"MAIN", "TITLE\n%\nO0001\n(C B:1001)\n(C B:1002)\nM30\n%\n"},
          {"B:1001", SUB},
          {"B:1002", "%\nG01X1.0\nG01X2.0\n(MEASUREMENT & MILLING)\nM99\n%\n"}},
         " NOFILE MILLING" + T, "B:1002 LINE 4"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        fake::temp_dir case_dir;
        write(c.fs);
        EXPECT_EQ(send("MAIN"), -1);
        EXPECT_EQ(script::tx_string(), "");
        EXPECT_NE(fake::screen().find(c.message), std::string::npos) << fake::screen();
        if (!c.caller.empty()) {
            // Joined into one text, so the caller's line has to follow the message directly. Only
            // the immediate caller is checked, not the whole chain.
            const std::string placed = c.message + " CALLED FROM " + c.caller + "\n";
            EXPECT_NE(fake::screen().find(placed), std::string::npos) << fake::screen();
        }
        EXPECT_EQ(fake::screen().find("CALLED FROM MAIN LINE 4"), std::string::npos);
        for (const char* word : {"_END_", "START", "OPEN_"})
            EXPECT_EQ(fake::screen().find(word), std::string::npos) << word;
        // Every file of the chain was closed again: the first handle is free.
        write({{"FREE", ""}});
        int16_t handle = plat_file_open("FREE", PLAT_READ);
        EXPECT_EQ(handle, 0);
        // Gives handle 0 back, or the same check would fail in the next row.
        plat_file_close(handle);
    }
}

// A file that opens but cannot be read must be reported as ERR-READ, not taken for a missing or a
// short one.
TEST_F(expand_test, a_read_error_sends_nothing)
{
    if (!fake::read_faults_available())
        GTEST_SKIP() << "this host has no file whose reads fail (/proc/self/mem)";
    // Files whose reads fail as a bad disk's do: the operator's links to
    // the process's memory, which cannot be read at its start.
    struct read_case {
        const char* what;
        const char* failing;
        std::string reported;
    } cases[] = {
        {"the top-level file", "MAIN", " ERR-READ MAIN" + T},
        {"a called file", "B:1001", " ERR-READ B:1001" + T + " CALLED FROM MAIN LINE 3\n"},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        fake::temp_dir case_dir;
        write({{"MAIN", MAIN_N}, {"B:1001", SUB}});
        // The name has to be free first: symlink fails on one that exists. The other file of the
        // pair stays readable.
        ASSERT_EQ(unlink(c.failing), 0);
        ASSERT_EQ(symlink("/proc/self/mem", c.failing), 0);
        EXPECT_EQ(send("MAIN"), -1);
        EXPECT_EQ(script::tx_string(), "");
        EXPECT_NE(fake::screen().find(c.reported), std::string::npos) << fake::screen();
        EXPECT_EQ(fake::screen().find("_END_"), std::string::npos);
    }
}

TEST_F(expand_test, a_break_from_the_controller_stops_the_send)
{
    write({{"MAIN", MAIN_N}, {"B:1001", SUB}});
    // Queued before the send begins, so the break is already waiting when the first bytes go out.
    script::push_rx("%");
    EXPECT_EQ(send("MAIN"), -1);
    // Unlike a failed reading of the files, a break leaves part of the program on the line: here
    // the first "%" line and the header, 10 bytes.
    EXPECT_EQ(script::tx_string(), "%\n( MAIN)\n");
    EXPECT_NE(fake::screen().find("BREAK CODE DEFINE"), std::string::npos);
}

// A chain of files F0 -> F1 -> ... each calling the next by N number.
files call_chain(int length)
{
    files fs;
    for (int i = 0; i < length; ++i) {
        std::string next = i + 1 < length ? "(C F" + std::to_string(i + 1) + ")\n" : "";
        // The four zeros bring the last file up to size: F16 is 2 + 12 + 2 = 16 bytes, the least
        // that is accepted. A chain of ten files or fewer would end in a file of 15 bytes and be
        // refused with NO_SIZE.
        fs.push_back({"F" + std::to_string(i), "%\nG01X" + std::to_string(i) + ".0000\n" + next + "%\n"});
    }
    return fs;
}

// F0 is the top and does not count as a call, so the chain that passes ends in F16. One file more
// is refused with the same ERR-LOOP message as a real cycle, and again nothing is sent.
TEST_F(expand_test, calls_nest_sixteen_deep_and_no_deeper)
{
    write(call_chain(EXPAND_DEPTH_MAX + 1));  // the top and sixteen called files
    EXPECT_EQ(send("F0"), 0);
    const std::string deepest = "G01X16.0000\n";
    EXPECT_NE(script::tx_string().find(deepest), std::string::npos);
    EXPECT_EQ(fake::screen().find("ERR-LOOP"), std::string::npos);

    SetUp();
    // Overwrites F0 to F16 in the same directory; F16 now holds a call, of F17, and that call is
    // the one refused.
    write(call_chain(EXPAND_DEPTH_MAX + 2));
    EXPECT_EQ(send("F0"), -1);
    EXPECT_EQ(script::tx_string(), "");
    EXPECT_NE(fake::screen().find(" ERR-LOOPF16" + T + " CALLED FROM F16 LINE 3\n"),
              std::string::npos);
}

TEST_F(expand_test, names_over_63_characters_are_never_opened_cut)
{
    const std::string name63(63, 'N');
    const std::string name64 = name63 + "N";
    // A file under the first 63 characters of the long name exists.
    write({{"MAIN", "%\n(C " + name63 + ")\n(C " + name64 + ")\n%\n"}, {name63, SUB}});
    EXPECT_EQ(send("MAIN"), -1);
    EXPECT_EQ(script::tx_string(), "");
    EXPECT_NE(fake::screen().find(" NOFILE " + name64 + T + " CALLED FROM MAIN LINE 3\n"),
              std::string::npos);

    SetUp();
    // The same file called by its full name goes out, so 63 characters are still allowed.
    write({{"MAIN", "%\n(C " + name63 + ")\n%\n"}, {name63, SUB}});
    EXPECT_EQ(send("MAIN"), 0);
    EXPECT_EQ(count_of(script::tx_string(), "G01X1.0Y2.0\n"), 1);

    SetUp();
    // The limit holds for the top-level name too; the file with the 63-character name is still in
    // the directory to be found by mistake.
    EXPECT_EQ(send(name64), -1);
    EXPECT_EQ(script::tx_string(), "");
    EXPECT_EQ(fake::screen(), " NOFILE " + name64 + T);
}

}  // namespace
