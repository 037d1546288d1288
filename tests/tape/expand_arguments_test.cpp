// Call lines with arguments: repeat counts and substitutions taken through
// MCATMAC and applied to the called file, and the refusal of a bad list.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "expand_fixture.h"
#include "fake_platform.h"
#include "frame/run_config.h"
#include "script_line.h"
#include "tape/protocol_b.h"

namespace {

const std::string SUB = "%\nG01X1.0Y2.0\nM99\n%\n";
const std::string DRILL_SUB = "%\nG81X0Y0Z0R1.F100\nG80\nM99\n%\n";
// The words after the blank are a remark: Y has to come out as Y20. without them.
const std::string DRILL_MAC = "@DRILL1:X*=X10.,Y*=Y20. four holes\n";

std::string main_calling(const std::string& call) { return "%\nO0001\n" + call + "\nM30\n%\n"; }

using arguments_test = AsciiExpandTest;

struct argument_case {
    const char* what;
    // A file left out, such as MCATMAC or B:1001, is part of the case.
    files fs;
    std::string sent;
};

TEST_F(arguments_test, repeat_counts_and_substitutions)
{
    const std::string head = "%\n( MAIN)\nO0001\n";
    // What a (C ...) call sends of SUB: no % lines and no M99. The (CC ...) case sends the M99 as
    // well, and its headers carry O1001 without a repeat number.
    const std::string body = "G01X1.0Y2.0\n";
    // A later count replaces an earlier one, so 2 then 5 sends five copies, and a count of 0
    // succeeds although B:1001 does not exist. Y5=Y7 changes just the matched text, making Y55
    // into Y75, while X*=X9. replaces the whole value. A substituted block is padded to an even
    // length counting its newline: G01X10.Y5 makes 10 and stays, G01X100.Y5 makes 11 and gains a
    // blank. In the nested cases B:1002 keeps X0, because a pair applies to the called file alone.
    const argument_case cases[] = {
        {"repeat 3 numbers the headers",
         {{"MAIN", main_calling("(C B:1001, 3)")}, {"B:1001", SUB}, {"MCATMAC", ""}},
         head + "N1001 \n(B:1001-001)\n" + body + "N1001 \n(B:1001-002)\n" + body +
             "N1001 \n(B:1001-003)\n" + body + "M30\n%\n"},
        {"repeat 2 by O number", {{"MAIN", main_calling("(CC B:1001,2)")}, {"B:1001", SUB}, {"MCATMAC", ""}},
         head + "O1001 \n(B:1001)\n" + body + "M99\nO1001 \n(B:1001)\n" + body + "M99\nM30\n%\n"},
        {"2 then 5 sends five times",
         {{"MAIN", main_calling("(C B:1001, 2, 5)")}, {"B:1001", SUB}, {"MCATMAC", ""}},
         head + "N1001 \n(B:1001-001)\n" + body + "N1001 \n(B:1001-002)\n" + body +
             "N1001 \n(B:1001-003)\n" + body + "N1001 \n(B:1001-004)\n" + body +
             "N1001 \n(B:1001-005)\n" + body + "M30\n%\n"},
        {"repeat 0 sends nothing", {{"MAIN", main_calling("(C B:1001, 0)")}, {"MCATMAC", ""}},
         head + "M30\n%\n"},
        {"a blank and ) open MCATMAC, send once",
         {{"MAIN", main_calling("(C B:1001 )")}, {"B:1001", SUB}, {"MCATMAC", ""}},
         head + "N1001 \n(B:1001-001)\n" + body + "M30\n%\n"},
        {"even length after a substitution",
         {{"MAIN", main_calling("(C B:1001, X*=X10.)\n(C B:1001, X*=X100.)")},
          {"B:1001", "%\nG01X0Y5\nG02Y5\n%\n"},
          {"MCATMAC", ""}},
         head + "N1001 \n(B:1001-001)\nG01X10.Y5\nG02Y5\nN1001 \n(B:1001-001)\nG01X100.Y5 \nG02Y5\nM30\n%\n"},
        {"a macro's Y* stops at ;: two blocks stay two",
         {{"MAIN", main_calling("(C B:1001,@T)")},
          {"B:1001", "%\nG00X5Y5;G01X6\nM99\n%\n"},
          {"MCATMAC", "@T:Y*=Y20.\n"}},
         head + "N1001 \n(B:1001-001)\nG00X5Y20.\nG01X6\nM30\n%\n"},
        {"pattern without *", {{"MAIN", main_calling("(C B:1001,Y5=Y7)")}, {"B:1001", "%\nG01X0Y55\nM99\n%\n"}, {"MCATMAC", ""}},
         head + "N1001 \n(B:1001-001)\nG01X0Y75 \nM30\n%\n"},
        {"the DRILL1 example",
         {{"MAIN", main_calling("(C B:1001, @DRILL1, Z*=Z-5., 2)")},
          {"B:1001", DRILL_SUB},
          {"MCATMAC", DRILL_MAC}},
         head + "N1001 \n(B:1001-001)\nG81X10.Y20.Z-5.R1.F100 \nG80\n" +
             "N1001 \n(B:1001-002)\nG81X10.Y20.Z-5.R1.F100 \nG80\nM30\n%\n"},
        {"pairs of one call line do not carry to the next",
         {{"MAIN", main_calling("(C B:1001, X*=X9.)\n(C B:1002)")},
          {"B:1001", "%\nG01X0Y5\nM99\n%\n"},
          {"B:1002", "%\nG01X0Y5\nM99\n%\n"},
          {"MCATMAC", ""}},
         head + "N1001 \n(B:1001-001)\nG01X9.Y5 \nN1002 \n(B:1002-001)\nG01X0Y5\nM30\n%\n"},
        {"pairs reach the file called, not the files it calls",
         {{"MAIN", main_calling("(C B:1001, X*=X9.)")},
          {"B:1001", "%\nG01X0Y5\n(C B:1002)\nM99\n%\n"},
          {"B:1002", "%\nG01X0Y5\nM99\n%\n"},
          {"MCATMAC", ""}},
         head + "N1001 \n(B:1001-001)\nG01X9.Y5 \nN1002 \n(B:1002-001)\nG01X0Y5\nM30\n%\n"},
        {"pairs survive the calls of each repetition",
         {{"MAIN", main_calling("(C B:1001, X*=X9., 2)")},
          {"B:1001", "%\nG01X0Y5\n(C B:1002, Y*=Y8.)\nM99\n%\n"},
          {"B:1002", "%\nG01X0Y5\nM99\n%\n"},
          {"MCATMAC", ""}},
         head + "N1001 \n(B:1001-001)\nG01X9.Y5 \nN1002 \n(B:1002-001)\nG01X0Y8. \n" +
             "N1001 \n(B:1001-002)\nG01X9.Y5 \nN1002 \n(B:1002-001)\nG01X0Y8. \nM30\n%\n"},
        {"nothing after the comma: no MCATMAC needed", {{"MAIN", main_calling("(C B:1001,")}, {"B:1001", SUB}},
         head + "N1001 \n(B:1001-001)\n" + body + "M30\n%\n"},
    };
    for (const argument_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Googletest runs SetUp once for the whole test, so each case repeats it; tx_string is
        // compared whole and must hold this case's bytes alone.
        SetUp();
        // Becomes the current directory until the end of this iteration. Cases without MCATMAC or
        // B:1001 would prove nothing if an earlier case's copy were still found.
        fake::temp_dir case_dir;
        write(c.fs);
        EXPECT_EQ(send("MAIN"), 0) << fake::screen();
        EXPECT_EQ(script::tx_string(), c.sent);
    }
}

struct handed_case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string sent;
};

TEST_F(arguments_test, pairs_handed_in_are_taken_up_to_32_cut_at_63_as_far_as_they_fit)
{
    // 63 characters long, the most that is kept of one text, so a filler pair uses 126 characters
    // of the room uncut.
    const std::string filler_from = "Q*" + std::string(61, '#');  // matches nothing
    const std::string filler_to(63, 'q');
    // The program has no Q, so these 32 pairs change nothing. The 33rd would turn X0 into X9. if
    // taken, so an unchanged line shows the limit.
    std::vector<std::pair<std::string, std::string>> many(32, {"Q*", "Q"});
    many.push_back({"X*", "X9."});
    // In the second case the kept texts come to 2 + 63 + 63 + 63 + 53 + 3 = 247 characters and the
    // X pair is applied; uncut, the sevens would make it 254. In the third the fillers use 252,
    // the X pair would make 257, and it is dropped.
    const handed_case cases[] = {
        {"the 33rd pair is not taken", many, "G01X0Y5Z0\n"},
        {"texts cut at 63 leave room for a third pair",
         {{"Y*", std::string(70, '7')}, {filler_from, filler_to}, {"X*" + std::string(51, '#'), "X9."}},
         // The X word now runs over the Y value, up to the Z.
         "G01X9.Z0 \n"},
        {"a pair that does not fit is not taken",
         {{filler_from, filler_to}, {filler_from, filler_to}, {"X*", "X9."}}, "G01X0Y5Z0\n"},
    };
    for (const handed_case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        write({{"B:1001", "%\nG01X0Y5Z0\nM99\n%\n"}});
        std::vector<const char*> list;
        // Bound by reference because list keeps pointers into these strings; copies would be gone
        // before expand_file reads them.
        for (const auto& [from, to] : c.pairs) {
            list.push_back(from.c_str());
            list.push_back(to.c_str());
        }
        list.push_back("");
        run_config.comment_mode = 1;
        EXPECT_EQ(expand_file("B:1001", 0, 8, 1, list.data()), 0);
        EXPECT_EQ(script::tx_string(), c.sent);
    }
}

TEST_F(arguments_test, a_bad_argument_list_refuses_the_send_naming_the_call)
{
    struct bad_case {
        files fs;
        std::string message;
    } cases[] = {
        {{{"MAIN", main_calling("(C B:1001, 3)")}, {"B:1001", SUB}}, "Cant read MCATMAC : NO FILE\n"},
        {{{"MAIN", main_calling("(C B:1001, @NONE)")}, {"B:1001", SUB}, {"MCATMAC", DRILL_MAC}},
         "Cant find MCATMAC ENTRY \n"},
        // The list is read before the loop check.
        {{{"MAIN", main_calling("(C MAIN, 3)")}}, "Cant read MCATMAC : NO FILE\n"},
        // A comment with "&" and words after it is a call with arguments.
        {{{"MAIN", "%\nO0001\nN35 Z1. M08 (INITIAL CLEARANCE HEIGHT & COOLANT ON)\nM30\n%\n"}},
         "Cant read MCATMAC : NO FILE\n"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.fs[0].second);
        SetUp();
        fake::temp_dir case_dir;
        write(c.fs);
        EXPECT_EQ(stop_code([this] { EXPECT_EQ(send("MAIN"), -1); }), -1);
        // The walk before the send met it: nothing went out.
        EXPECT_EQ(script::tx_string(), "");
        // Searches for both lines as one text, so the place of the call has to follow the reason
        // directly.
        EXPECT_NE(fake::screen().find(c.message + " CALLED FROM MAIN LINE 3\n"), std::string::npos)
            << fake::screen();
        EXPECT_EQ(fake::screen().find("*** STOP ***"), std::string::npos);
        EXPECT_EQ(fake::screen().find("OPEN_"), std::string::npos);
    }
}

}  // namespace
