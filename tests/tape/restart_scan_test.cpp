// The restart scanner and the preamble it leads to: programs fed block by
// block, the restart block checked, and the preamble's text compared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tape/restart_preamble.h"
#include "tape/restart_scan.h"
#include "tape/restart_words.h"
#include "tape/tape_codes.h"

namespace {

// The blocks before the restart block get the lines 1, 2, ...; the
// restart block the next line.
struct scan_result {
    std::string preamble;  // empty when refused
    int16_t refusal;
    int32_t refusal_line;
    std::string detail;
};

scan_result scan(const std::vector<std::string>& before, const std::string& block)
{
    restart_state s;
    restart_state_clear(&s);
    int32_t line = 1;
    bool refused = false;
    for (const std::string& b : before) {
        if (restart_state_apply(&s, (b + "\n").c_str(), line++) != 0) {
            refused = true;
            break;
        }
    }
    if (!refused)
        refused = restart_state_check(&s, (block + "\n").c_str(), line) != 0;
    scan_result r{"", s.refusal, s.refusal_line, s.refusal_detail};
    if (refused)
        return r;
    char text[RESTART_LINE_SIZE];
    for (int16_t step = 0;; ++step) {
        int16_t got = restart_preamble_line(&s, step, text);
        if (got < 0)
            break;
        if (got == 0)
            r.preamble += text;
    }
    return r;
}

struct preamble_case {
    const char* name;
    std::vector<std::string> before;
    const char* block;
    const char* preamble;
};

const preamble_case preamble_cases[] = {
    {"NothingSetKeepsTheControllersState", {"(TITLE)", ""}, "G01 X1. F10.", "G40 (RESTART)\n"},
    {"MillWithToolChangeAndOffset",
     {"O1234 (BRACKET)", "N10 G21 G17 G40 G49 G80 G90 G94", "N20 G55", "N30 T12 M06",
      "N40 S1200 M03", "N50 G00 X10. Y10.", "N60 G43 H12 Z50. M08", "N70 Z2.",
      "N80 G01 Z-2. F100.", "N90 X40."},
     "N100 Y30.",
     "G21 (FROM LINE 2)\n"
     "G17 (FROM LINE 2)\n"
     "G40 (FROM LINE 2)\n"
     "G94 (FROM LINE 2)\n"
     "G55 (FROM LINE 3)\n"
     "T12 M06 (FROM LINE 4)\n"
     "S1200 (FROM LINE 5)\n"
     "M03 (FROM LINE 5)\n"
     "M08 (FROM LINE 7)\n"
     "F100. (FROM LINE 9)\n"
     "G00 G90 G43 H12 Z50. (CLEARANCE FROM LINE 7)\n"
     "G00 G90 X40. Y10. (POSITION FROM LINE 10)\n"
     "G00 G90 Z-2. (POSITION FROM LINE 9)\n"
     "G90 (FROM LINE 2)\n"
     "G01 (FROM LINE 9)\n"},
    {"IncrementalMovesAddUp",
     {"G90 G00 X10. Y10. Z5.", "G91 G01 X5. Y-2.5 F50", "X0.25"},
     "X1.",
     "G40 (RESTART)\n"
     "F50 (FROM LINE 2)\n"
     "G00 G90 Z5. (CLEARANCE FROM LINE 1)\n"
     "G00 G90 X15.25 Y7.5 (POSITION FROM LINE 3)\n"
     "G91 (FROM LINE 2)\n"
     "G01 (FROM LINE 2)\n"},
    {"ExtendedWorkOffsetsAndPathMode",
     {"G21 G90 G54.1 P48 G64", "G00 X0 Y0 Z10."},
     "G01 Z-1. F20.",
     "G21 (FROM LINE 1)\n"
     "G40 (RESTART)\n"
     "G54.1 P48 (FROM LINE 1)\n"
     "G64 (FROM LINE 1)\n"
     "G00 G90 Z10. (CLEARANCE FROM LINE 2)\n"
     "G00 G90 X0. Y0. (POSITION FROM LINE 2)\n"
     "G90 (FROM LINE 1)\n"
     "G00 (FROM LINE 2)\n"},
    {"WorkOffsetByPAndLinuxcncForm",
     {"G90 G54 P2", "G59.2", "G00 X1. Y2. Z3."},
     "G01 X0 F1",
     "G40 (RESTART)\n"
     "G59.2 (FROM LINE 2)\n"
     "G00 G90 Z3. (CLEARANCE FROM LINE 3)\n"
     "G00 G90 X1. Y2. (POSITION FROM LINE 3)\n"
     "G90 (FROM LINE 1)\n"
     "G00 (FROM LINE 3)\n"},
    {"PositionKnownInTheOffsetBefore",
     {"G90 G54 G00 X-10. Y-10. Z25.", "G55"},
     "G00 X5. Y5.",
     "G40 (RESTART)\n"
     "G55 (FROM LINE 2)\n"
     "G00 G90 G54 Z25. (CLEARANCE FROM LINE 1)\n"
     "G00 G90 G54 X-10. Y-10. (POSITION FROM LINE 1)\n"
     "G55 (FROM LINE 2)\n"
     "G90 (FROM LINE 1)\n"
     "G00 (FROM LINE 1)\n"},
    {"AxesKnownInTwoOffsets",
     {"G90 G54.1 P3 G00 X-10. Y-10. Z25.", "G55 G00 X5."},
     "Y5.",
     "G40 (RESTART)\n"
     "G55 (FROM LINE 2)\n"
     "G00 G90 G54.1 P3 Z25. (CLEARANCE FROM LINE 1)\n"
     "G00 G90 X5. (POSITION FROM LINE 2)\n"
     "G00 G90 G54.1 P3 Y-10. (POSITION FROM LINE 1)\n"
     "G55 (FROM LINE 2)\n"
     "G90 (FROM LINE 1)\n"
     "G00 (FROM LINE 2)\n"},
    {"PositionBeforeAnyOffsetIsForgotten",
     {"G90 G00 X1. Y1. Z1.", "G56"},
     "G00 X2.",
     "G40 (RESTART)\n"
     "G56 (FROM LINE 2)\n"
     "G90 (FROM LINE 1)\n"
     "G00 (FROM LINE 1)\n"},
    {"ChangeOfUnitsForgetsThePosition",
     {"G20 G90 G00 X1. Y1. Z1.", "G21"},
     "G00 X10. Y10.",
     "G21 (FROM LINE 2)\n"
     "G40 (RESTART)\n"
     "G90 (FROM LINE 1)\n"
     "G00 (FROM LINE 1)\n"},
    {"CycleBackToTheRLevel",
     {"G90 G00 X0 Y0 Z50.", "G99 G81 X10. Y10. Z-5. R2. F100.", "X20.", "G80"},
     "G00 X0",
     "G40 (RESTART)\n"
     "G99 (FROM LINE 2)\n"
     "F100. (FROM LINE 2)\n"
     "G00 G90 Z50. (CLEARANCE FROM LINE 1)\n"
     "G00 G90 X20. Y10. (POSITION FROM LINE 3)\n"
     "G00 G90 Z2. (POSITION FROM LINE 3)\n"
     "G90 (FROM LINE 1)\n"
     "G80 (FROM LINE 4)\n"},
    {"CycleBackToTheStartHeight",
     {"G90 G00 X0 Y0 Z30.", "G98 G83 X10. Y10. Z-5. R2. Q1. F100.", "G00 X5."},
     "Y5.",
     "G40 (RESTART)\n"
     "G98 (FROM LINE 2)\n"
     "F100. (FROM LINE 2)\n"
     "G00 G90 Z30. (CLEARANCE FROM LINE 1)\n"
     "G00 G90 X5. Y10. (POSITION FROM LINE 3)\n"
     "G90 (FROM LINE 1)\n"
     "G00 (FROM LINE 3)\n"},
    {"LatheWithSurfaceSpeed",
     {"G18 G21 G90 G95", "T1 M06", "G96 S200 M03", "G00 X50. Z2. M08", "G01 X40. Z-20. F0.2"},
     "X44. Z-22.",
     "G21 (FROM LINE 1)\n"
     "G18 (FROM LINE 1)\n"
     "G40 (RESTART)\n"
     "G95 (FROM LINE 1)\n"
     "G96 S200 (FROM LINE 3)\n"
     "T1 M06 (FROM LINE 2)\n"
     "M03 (FROM LINE 3)\n"
     "M08 (FROM LINE 4)\n"
     "F0.2 (FROM LINE 5)\n"
     "G00 G90 Z2. (CLEARANCE FROM LINE 4)\n"
     "G00 G90 X40. (POSITION FROM LINE 5)\n"
     "G00 G90 Z-20. (POSITION FROM LINE 5)\n"
     "G90 (FROM LINE 1)\n"
     "G01 (FROM LINE 5)\n"},
    {"TurretToolWithoutToolChange",
     {"G97 S800 T0101", "G90 G00 X20. Z5.", "M04"},
     "G01 Z0 F0.1",
     "G40 (RESTART)\n"
     "G97 (FROM LINE 1)\n"
     "T0101 (FROM LINE 1)\n"
     "S800 (FROM LINE 1)\n"
     "M04 (FROM LINE 3)\n"
     "G00 G90 Z5. (CLEARANCE FROM LINE 2)\n"
     "G00 G90 X20. (POSITION FROM LINE 2)\n"
     "G90 (FROM LINE 2)\n"
     "G00 (FROM LINE 2)\n"},
    {"LengthOffsetWithoutZForgetsZ",
     {"G90 G00 X1. Y1. Z5.", "G43 H3"},
     "G01 X2. F10.",
     "G40 (RESTART)\n"
     "G00 G90 G43 H3 Z5. (CLEARANCE FROM LINE 1)\n"
     "G00 G90 X1. Y1. (POSITION FROM LINE 1)\n"
     "G90 (FROM LINE 1)\n"
     "G00 (FROM LINE 1)\n"},
    {"LengthOffsetCancelledAndNoZ",
     {"G49 G90 G01 X3. Y4. F200"},
     "X5.",
     "G40 (RESTART)\n"
     "G49 (FROM LINE 1)\n"
     "F200 (FROM LINE 1)\n"
     "G00 G90 X3. Y4. (POSITION FROM LINE 1)\n"
     "G90 (FROM LINE 1)\n"
     "G01 (FROM LINE 1)\n"},
    {"LengthOffsetAloneWhenNoZIsKnown",
     {"G90 G43 H2 G01 X3. F20."},
     "X5.",
     "G40 (RESTART)\n"
     "F20. (FROM LINE 1)\n"
     "G00 G90 X3. (POSITION FROM LINE 1)\n"
     "G43 H2 (FROM LINE 1)\n"
     "G90 (FROM LINE 1)\n"
     "G01 (FROM LINE 1)\n"},
    {"FeedOfTheOtherFeedModeForgotten",
     {"G21 G90 G95 G00 X10. Z5.", "G01 Z-5. F0.2", "G94", "G00 Z5."},
     "G01 Z-5. F100.",
     "G21 (FROM LINE 1)\n"
     "G40 (RESTART)\n"
     "G94 (FROM LINE 3)\n"
     "G00 G90 Z5. (CLEARANCE FROM LINE 1)\n"
     "G00 G90 X10. (POSITION FROM LINE 1)\n"
     "G90 (FROM LINE 1)\n"
     "G00 (FROM LINE 4)\n"},
    {"FeedGivenWithTheFeedMode",
     {"G21 G90 G00 X10. Z5.", "G95 G01 Z-5. F0.2"},
     "X12.",
     "G21 (FROM LINE 1)\n"
     "G40 (RESTART)\n"
     "G95 (FROM LINE 2)\n"
     "F0.2 (FROM LINE 2)\n"
     "G00 G90 Z5. (CLEARANCE FROM LINE 1)\n"
     "G00 G90 X10. (POSITION FROM LINE 1)\n"
     "G00 G90 Z-5. (POSITION FROM LINE 2)\n"
     "G90 (FROM LINE 1)\n"
     "G01 (FROM LINE 2)\n"},
    {"NumbersRoundedCaseAndBlanks",
     {"g90 g0 x1.23456 y-.5 z 2", "G1 X-0.00004 F.5"},
     "X1.",
     "G40 (RESTART)\n"
     "F.5 (FROM LINE 2)\n"
     "G00 G90 Z2. (CLEARANCE FROM LINE 1)\n"
     "G00 G90 X0. Y-0.5 (POSITION FROM LINE 2)\n"
     "G90 (FROM LINE 1)\n"
     "G01 (FROM LINE 2)\n"},
    {"HomeAndMachineMovesAndDwell",
     {"G90 G00 X1. Y2. Z3.", "G91 G28 Z0", "G90 G53 G00 X0", "G04 X2.", "G00 Y4."},
     "G01 Y5. F1.",
     "G40 (RESTART)\n"
     "G00 G90 Z3. (CLEARANCE FROM LINE 1)\n"
     "G00 G90 Y4. (POSITION FROM LINE 5)\n"
     "G90 (FROM LINE 3)\n"
     "G00 (FROM LINE 5)\n"},
    {"CoolantAndHighestRapid",
     {"G90 G00 Z100.", "X1. Y1. M07", "Z5. M08", "G01 Z-1. F10", "Z120.", "M09", "M08"},
     "X2.",
     "G40 (RESTART)\n"
     "M08 (FROM LINE 7)\n"
     "F10 (FROM LINE 4)\n"
     "G00 G90 Z120. (CLEARANCE FROM LINE 1)\n"
     "G00 G90 X1. Y1. (POSITION FROM LINE 2)\n"
     "G90 (FROM LINE 1)\n"
     "G01 (FROM LINE 4)\n"},
};

void PrintTo(const preamble_case& c, std::ostream* os)
{
    *os << c.name;
}

class RestartPreamble : public ::testing::TestWithParam<preamble_case> {
};

TEST_P(RestartPreamble, RestoresTheStateAtTheBlock)
{
    const preamble_case& c = GetParam();
    scan_result r = scan(c.before, c.block);
    EXPECT_EQ(r.refusal, REFUSE_NONE) << restart_refusal_text(r.refusal) << " " << r.detail;
    EXPECT_EQ(r.preamble, c.preamble);
}

INSTANTIATE_TEST_SUITE_P(Programs, RestartPreamble, ::testing::ValuesIn(preamble_cases),
                         [](const ::testing::TestParamInfo<preamble_case>& p) {
                             return std::string(p.param.name);
                         });

struct refusal_case {
    const char* name;
    std::vector<std::string> before;
    const char* block;
    int16_t refusal;
    int32_t line;
    const char* detail;
};

const refusal_case refusal_cases[] = {
    {"MacroVariable", {"G90 G00 X0 Y0 Z5.", "#1=5"}, "G01 X1. F1.", REFUSE_MACRO, 2, "#"},
    {"MacroExpression", {"G90 G00 X[1+2]"}, "X1.", REFUSE_MACRO, 1, "["},
    {"Condition", {"IF [#1 GT 2] GOTO 10"}, "X1.", REFUSE_MACRO, 1, "IF"},
    {"Loop", {"WHILE [#1 LT 3] DO1"}, "X1.", REFUSE_MACRO, 1, "WHILE"},
    {"Jump", {"GOTO 5"}, "X1.", REFUSE_MACRO, 1, "GOTO"},
    {"MacroInTheBlockItself", {"G90 G00 X0 Y0 Z5."}, "G01 Z#2", REFUSE_MACRO, 2, "#"},
    {"MemorySubProgram", {"G90", "M98 P1000"}, "X1.", REFUSE_MEMORY_CALL, 2, "M98"},
    {"SubProgramEnd", {"M99"}, "X1.", REFUSE_SUB_END, 1, "M99"},
    {"SecondProgram", {"O1000", "G90", "O2000"}, "G00 X1.", REFUSE_OTHER_PROGRAM, 3, "O"},
    {"SecondProgramAtTheBlock", {"O1000", "G90"}, "O2000", REFUSE_OTHER_PROGRAM, 3, "O"},
    {"OptionalBlock", {"G90 G00 X0 Y0 Z5.", "/M08"}, "G01 X1. F1.", REFUSE_BLOCK_DELETE, 2, "/"},
    {"ProgramEnded", {"G90 G00 X0 Y0 Z5.", "M30"}, "G01 X1. F1.", REFUSE_ENDED, 2, "M30"},
    {"InsideACannedCycle",
     {"G90 G00 X0 Y0 Z5.", "G99 G81 X1. Y1. Z-1. R1. F10."},
     "X2.",
     REFUSE_CYCLE,
     2,
     ""},
    {"CycleSwitchedToAnother",
     {"G90 G00 X0 Y0 Z5.", "G99 G81 X1. Y1. Z-1. R1. F10."},
     "G83 X2. Q1.",
     REFUSE_CYCLE,
     2,
     ""},
    {"CutterCompensation",
     {"G90 G00 X0 Y0 Z5.", "G41 D1 G01 X1. F10."},
     "Y1.",
     REFUSE_COMPENSATION,
     2,
     "G41"},
    {"IncrementalWithoutStart", {"G91 G01 F10."}, "X1.", REFUSE_INCREMENTAL, 2, ""},
    {"IncrementalInAnotherOffset",
     {"G90 G54 G00 X0 Y0 Z5.", "G55 G91"},
     "G01 X1. F1.",
     REFUSE_INCREMENTAL,
     3,
     ""},
    {"IncrementalAfterHome",
     {"G90 G00 X0 Y0 Z5.", "G28 Y0", "G91 G00"},
     "Y1.",
     REFUSE_INCREMENTAL,
     4,
     ""},
    {"AxisWordsWithoutMotionMode", {"G90", "X1."}, "Y1.", REFUSE_NO_MOTION_MODE, 2, ""},
    {"ArcModeOfAnEarlierBlock",
     {"G90 G00 X0 Y0 Z5.", "G01 Z-1. F10.", "G02 X2. Y0 R1."},
     "X0 Y0 R1.",
     REFUSE_ARC_MODE,
     3,
     "G02"},
    {"NoClearanceHeight", {"G90 G01 X1. Y1. Z-1. F10."}, "X2.", REFUSE_NO_CLEARANCE, 2, ""},
    {"UnknownGCode", {"G90 G68 X0 Y0 R45."}, "X1.", REFUSE_UNKNOWN_CODE, 1, "G68"},
    {"CoordinateShift", {"G92 X0 Y0"}, "X1.", REFUSE_UNKNOWN_CODE, 1, "G92"},
    {"UnknownMCode", {"M19"}, "X1.", REFUSE_UNKNOWN_CODE, 1, "M19"},
    {"RotaryAxis", {"G90 G00 A90."}, "X1.", REFUSE_UNKNOWN_CODE, 1, "A90."},
    {"UnknownInTheBlock", {"G90 G00 X0 Y0 Z5."}, "G51 X0 Y0 P2", REFUSE_UNKNOWN_CODE, 2, "G51"},
    {"NumberTooLarge", {"G90 G00 X300000."}, "X1.", REFUSE_UNREADABLE, 1, "X300000."},
    {"NoNumber", {"G90 G00 X-"}, "X1.", REFUSE_UNREADABLE, 1, "X-"},
    {"TwoSigns", {"G90 G00 X--1."}, "X1.", REFUSE_UNREADABLE, 1, "X--1."},
    {"StrayCharacter", {"G90 $"}, "X1.", REFUSE_UNREADABLE, 1, "$"},
};

void PrintTo(const refusal_case& c, std::ostream* os)
{
    *os << c.name;
}

class RestartRefusal : public ::testing::TestWithParam<refusal_case> {
};

TEST_P(RestartRefusal, RefusesWithTheReason)
{
    const refusal_case& c = GetParam();
    scan_result r = scan(c.before, c.block);
    EXPECT_EQ(r.refusal, c.refusal) << restart_refusal_text(r.refusal);
    EXPECT_EQ(r.refusal_line, c.line);
    EXPECT_EQ(r.detail, c.detail);
    EXPECT_EQ(r.preamble, "");
    EXPECT_STRNE(restart_refusal_text(r.refusal), "NONE");
}

INSTANTIATE_TEST_SUITE_P(Programs, RestartRefusal, ::testing::ValuesIn(refusal_cases),
                         [](const ::testing::TestParamInfo<refusal_case>& p) {
                             return std::string(p.param.name);
                         });

// What looks like a refusal but is not: macro characters in comments, an
// arc that gives its own G02, the G80 that ends a cycle, the program's O
// number, incremental blocks from a known position.
TEST(RestartScan, SafeLookalikesAreNotRefused)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"O0001 (#1 IF GOTO [X])", "G90 G00 X0 Y0 Z5. (M98 P1)"}, "G01 X1. F1. (WHILE)"},
        {{"G90 G00 X0 Y0 Z5.", "G01 Z-1. F10.", "G02 X2. Y0 R1."}, "G03 X0 Y0 R1."},
        {{"G90 G00 X0 Y0 Z5.", "G99 G81 X1. Y1. Z-1. R1. F10."}, "G80"},
        {{"G90 G00 X0 Y0 Z5.", "G91"}, "G01 X1. F10."},
        {{"G90 G00 X0 Y0 Z5.", "G01 Z-1. F10. ; a comment"}, "X1."},
    };
    for (const auto& [before, block] : cases) {
        SCOPED_TRACE(block);
        scan_result r = scan(before, block);
        EXPECT_EQ(r.refusal, REFUSE_NONE) << restart_refusal_text(r.refusal) << " " << r.detail;
        EXPECT_NE(r.preamble, "");
    }
}

// Every character of a preamble exists in EIA, ISO and ASCII alike: each
// comes back as itself from its EIA code.
TEST(RestartScan, PreambleCharactersSurviveEveryTapeCode)
{
    for (const preamble_case& c : preamble_cases) {
        std::string text = scan(c.before, c.block).preamble;
        ASSERT_FALSE(text.empty());
        for (char ch : text) {
            EXPECT_EQ(eia_decode(eia_encode(ch)), ch) << c.name << ": " << ch;
            EXPECT_EQ(ch & 0x80, 0);
        }
    }
}

TEST(RestartScan, BlockNumbersAndTitles)
{
    const struct {
        const char* block;
        int32_t number;
        int16_t title;
    } cases[] = {
        {"N48210 X75.\n", 48210, 0}, {"  /N5 M08\n", 5, 0}, {"n12g1\n", 12, 0},
        {"G01 N5\n", -1, 0},         {"N X1\n", -1, 0},     {"O1234 (BRACKET)\n", -1, 1},
        {":0100\n", -1, 1},          {"(TITLE)\n", -1, 1},  {"\n", -1, 1},
        {"O1234 G21\n", -1, 0},      {"OX\n", -1, 0},       {"G00 X0\n", -1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(restart_block_number(c.block), c.number) << c.block;
        EXPECT_EQ(restart_block_is_title(c.block), c.title) << c.block;
    }
}

}  // namespace
