// Restarts of small programs on the disk, through the walk with its scan,
// the question and the snapshot's send: what goes on the line (ASCII, so
// the bytes are the text), what the operator is shown, and what a refusal
// leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "expand_fixture.h"
#include "fake_platform.h"
#include "frame/counters.h"
#include "frame/run_config.h"
#include "script_line.h"
#include "tape/protocol_b.h"
#include "tape/restart.h"

namespace {

const std::string MAIN = "%\n"
                         "O0001 (BRACKET)\n"
                         "N10 G21 G90 G17 G94\n"
                         "N20 T1 M06\n"
                         "N30 S1000 M03\n"
                         "N40 G00 X0 Y0 Z5.\n"
                         "N50 G01 Z-1. F100.\n"
                         "N60 X10.\n"
                         "N70 Y10.\n"
                         "N80 G00 Z5.\n"
                         "N90 M30\n"
                         "%\n";

// What every restart of MAIN sends before its preamble.
const std::string HEAD = "%\n( MAIN)\nO0001 (BRACKET)\n";

const std::string PREAMBLE_N70 = "G21 (FROM LINE 3)\n"
                                 "G17 (FROM LINE 3)\n"
                                 "G40 (RESTART)\n"
                                 "G94 (FROM LINE 3)\n"
                                 "T1 M06 (FROM LINE 4)\n"
                                 "S1000 (FROM LINE 5)\n"
                                 "M03 (FROM LINE 5)\n"
                                 "F100. (FROM LINE 7)\n"
                                 "G00 G90 Z5. (CLEARANCE FROM LINE 6)\n"
                                 "G00 G90 X10. Y0. (POSITION FROM LINE 8)\n"
                                 "G00 G90 Z-1. (POSITION FROM LINE 7)\n"
                                 "G90 (FROM LINE 3)\n"
                                 "G01 (FROM LINE 7)\n";

// A called file by N number: its blocks come after the header "N1001".
const std::string CALLER = "%\n"
                           "O0002\n"
                           "G21 G90 G00 X0 Y0 Z10.\n"
                           "(C B:1001)\n"
                           "G00 Z10.\n"
                           "M30\n"
                           "%\n";
const std::string CALLED = "%\nN5 G01 Z-2. F50.\nN6 X5.\nN7 Y5.\nM99\n%\n";

// The preamble's text with every "LINE n" one line later.
std::string lines_later(const std::string& text)
{
    std::string out;
    std::smatch m;
    std::string rest = text;
    while (std::regex_search(rest, m, std::regex("LINE ([0-9]+)"))) {
        out += m.prefix().str() + "LINE " + std::to_string(std::stoi(m[1].str()) + 1);
        rest = m.suffix().str();
    }
    return out + rest;
}

class RestartSend : public AsciiExpandTest {
protected:
    void SetUp() override
    {
        AsciiExpandTest::SetUp();
        restart_reset();
        restart_wanted.confirmed = 1;
    }
    void TearDown() override
    {
        restart_reset();
        AsciiExpandTest::TearDown();
    }

    // The protocol B send's steps for a restart: the walk with the scan
    // and the question, then the send of the snapshot. Returns what the
    // send returns, or -1 when the restart was refused.
    int16_t restart(const std::string& name, int16_t by, int32_t target)
    {
        restart_wanted.by = by;
        restart_wanted.target = target;
        if (restart_prepare(name.c_str()) != 0)
            return -1;
        int16_t result = expand_send_prepared();
        restart_end();
        expand_release();
        return result;
    }
};

struct restart_case {
    const char* what;
    files fs;
    int16_t by;
    int32_t target;
    std::string sent;
};

TEST_F(RestartSend, SendsHeadPreambleAndTheRest)
{
    const std::string no_title = "%\nG21 G90 G00 X0 Y0 Z5.\nG01 X1. F9.\nX2.\nM30\n%\n";
    const restart_case cases[] = {
        {"by N number",
         {{"MAIN", MAIN}},
         RESTART_BY_NUMBER,
         70,
         HEAD + PREAMBLE_N70 + "N70 Y10.\nN80 G00 Z5.\nN90 M30\n%\n"},
        {"by line: the line of N70",
         {{"MAIN", MAIN}},
         RESTART_BY_LINE,
         9,
         HEAD + PREAMBLE_N70 + "N70 Y10.\nN80 G00 Z5.\nN90 M30\n%\n"},
        {"by line: lines before the % line count",
         {{"MAIN", "TITLE LINE\n" + MAIN}},
         RESTART_BY_LINE,
         10,
         HEAD + lines_later(PREAMBLE_N70) + "N70 Y10.\nN80 G00 Z5.\nN90 M30\n%\n"},
        {"a first line that is a block is not sent again",
         {{"MAIN", no_title}},
         RESTART_BY_LINE,
         4,
         "%\n( MAIN)\n"
         "G21 (FROM LINE 2)\nG40 (RESTART)\nF9. (FROM LINE 3)\n"
         "G00 G90 Z5. (CLEARANCE FROM LINE 2)\nG00 G90 X1. Y0. (POSITION FROM LINE 3)\n"
         "G90 (FROM LINE 2)\nG01 (FROM LINE 3)\n"
         "X2.\nM30\n%\n"},
        {"inside a file called by N number",
         {{"MAIN", CALLER}, {"B:1001", CALLED}},
         RESTART_BY_NUMBER,
         6,
         "%\n( MAIN)\nO0002\n"
         "G21 (FROM LINE 3)\nG40 (RESTART)\nF50. (FROM LINE 4)\n"
         "G00 G90 Z10. (CLEARANCE FROM LINE 3)\nG00 G90 X0. Y0. (POSITION FROM LINE 3)\n"
         "G00 G90 Z-2. (POSITION FROM LINE 4)\nG90 (FROM LINE 3)\nG01 (FROM LINE 4)\n"
         "N6 X5.\nN7 Y5.\nG00 Z10.\nM30\n%\n"},
        {"at the header of a called file",
         {{"MAIN", CALLER}, {"B:1001", CALLED}},
         RESTART_BY_LINE,
         4,
         "%\n( MAIN)\nO0002\n"
         "G21 (FROM LINE 3)\nG40 (RESTART)\n"
         "G00 G90 Z10. (CLEARANCE FROM LINE 3)\nG00 G90 X0. Y0. (POSITION FROM LINE 3)\n"
         "G90 (FROM LINE 3)\nG00 (FROM LINE 3)\n"
         "N1001 \n(B:1001-001)\nN5 G01 Z-2. F50.\nN6 X5.\nN7 Y5.\nG00 Z10.\nM30\n%\n"},
    };
    for (const restart_case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        write(c.fs);
        EXPECT_EQ(restart("MAIN", c.by, c.target), 0) << fake::screen();
        EXPECT_EQ(script::tx_string(), c.sent);
        TearDown();
    }
}

// Refused restarts send nothing and say why.
TEST_F(RestartSend, RefusalsSendNothing)
{
    const std::string o_call = "%\nO0003\nG90 G00 X0 Y0 Z5.\n(CC B:1001)\nN8 G01 X1. F1.\nM30\n%\n";
    const std::string memory = "%\nO0004\nG90 G00 X0 Y0 Z5.\nM98 P1001\nN8 G01 X1. F1.\nM30\n%\n";
    std::string after_end = MAIN;
    after_end.insert(after_end.rfind('%'), "N95 G00 X0\n");
    const std::string twice = "%\nO0005\nG90 G00 X0 Y0 Z5.\n(C B:1001, 2)\nM30\n%\n";
    const struct {
        const char* what;
        files fs;
        int16_t by;
        int32_t target;
        const char* message;
    } cases[] = {
        {"a number not in the program",
         {{"MAIN", MAIN}},
         RESTART_BY_NUMBER,
         75,
         "RESTART REFUSED: THE BLOCK IS NOT IN THE PROGRAM (N75)\n"},
        {"a line past the end",
         {{"MAIN", MAIN}},
         RESTART_BY_LINE,
         13,
         "RESTART REFUSED: THE BLOCK IS NOT IN THE PROGRAM (LINE 13)\n"},
        {"the closing % line",
         {{"MAIN", MAIN}},
         RESTART_BY_LINE,
         12,
         "RESTART REFUSED: THE BLOCK IS NOT IN THE PROGRAM (LINE 12)\n"},
        {"after the program's end",
         {{"MAIN", after_end}},
         RESTART_BY_LINE,
         12,
         "RESTART REFUSED: THE PROGRAM ENDS BEFORE THE BLOCK (M30) AT LINE 11\n"},
        {"a program called by O number before the block",
         {{"MAIN", o_call}, {"B:1001", CALLED}},
         RESTART_BY_NUMBER,
         8,
         "RESTART REFUSED: ANOTHER PROGRAM BEFORE THE BLOCK (O) AT LINE 4\n"},
        {"a sub-program of the controller's memory",
         {{"MAIN", memory}},
         RESTART_BY_NUMBER,
         8,
         "RESTART REFUSED: A SUB-PROGRAM FROM THE CONTROLLER'S MEMORY (M98) AT LINE 4\n"},
        {"a number that a repeated call sends twice",
         {{"MAIN", twice}, {"B:1001", CALLED}, {"MCATMAC", ""}},
         RESTART_BY_NUMBER,
         6,
         "RESTART REFUSED: THE NUMBER OCCURS MORE THAN ONCE (N6) AT LINE 4\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        write(c.fs);
        EXPECT_EQ(restart("MAIN", c.by, c.target), -1);
        EXPECT_EQ(script::tx_string(), "");
        EXPECT_NE(fake::screen().find(c.message), std::string::npos) << fake::screen();
        TearDown();
    }
}

// The walk's checks hold for a restart too, after the restart block as
// before it: a program that could not go out whole is refused before the
// question (here answered beforehand), and nothing is sent.
TEST_F(RestartSend, ProgramsThatFailTheirChecksAreNotAsked)
{
    // The faults stand further after the block than the blocks shown.
    const std::string more_blocks = "N82 X1.\nN84 X2.\nN86 X3.\nN88 X4.\n";
    std::string missing_call = MAIN;
    missing_call.insert(missing_call.find("N90"), more_blocks + "(C B:9999)\n");
    std::string percent = MAIN;
    percent.insert(percent.find("N90"), more_blocks + "(FEED 50%)\n");
    const struct {
        const char* what;
        std::string main;
        int16_t by;
        const char* message;
    } cases[] = {
        {"a missing called file after the block, by line", missing_call, RESTART_BY_LINE,
         " NOFILE B:9999"},
        {"a missing called file after the block, by number", missing_call, RESTART_BY_NUMBER,
         " NOFILE B:9999"},
        {"a \"%\" beside other text after the block", percent, RESTART_BY_LINE,
         " ERR-PERCENT MAIN LINE 15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        write({{"MAIN", c.main}});
        EXPECT_EQ(restart("MAIN", c.by, c.by == RESTART_BY_LINE ? 9 : 70), -1);
        EXPECT_EQ(script::tx_string(), "");
        const std::string& screen = fake::screen();
        EXPECT_NE(screen.find(c.message), std::string::npos) << screen;
        EXPECT_EQ(screen.find("*** RESTART"), std::string::npos) << screen;
        EXPECT_EQ(screen.find("RESTART REFUSED"), std::string::npos) << screen;
        TearDown();
    }
}

// The operator is shown the text before the first byte and answers: y
// sends, n and Enter end the run with code 2 and send nothing.
TEST_F(RestartSend, OperatorAnswers)
{
    for (const char* keys : {"y", "Y", "n", "\r", "xn"}) {
        SCOPED_TRACE(keys);
        SetUp();
        restart_wanted.confirmed = 0;
        write({{"MAIN", MAIN}});
        fake::push_keys(keys);
        bool yes = keys[0] == 'y' || keys[0] == 'Y';
        int code = stop_code([&] { restart("MAIN", RESTART_BY_NUMBER, 70); });
        const std::string& screen = fake::screen();
        size_t shown = screen.find("  N70 Y10.\n  N80 G00 Z5.\n  N90 M30\n");
        size_t asked = screen.find("*** RESTART ? *** y/[n]");
        EXPECT_NE(screen.find("  G00 G90 X10. Y0. (POSITION FROM LINE 8)\n"), std::string::npos);
        EXPECT_NE(shown, std::string::npos) << screen;
        EXPECT_LT(shown, asked);
        EXPECT_EQ(code, yes ? -1 : 2);
        EXPECT_EQ(script::tx_string().empty(), !yes);
        TearDown();
    }
}

// What the restart passes over is not counted: the display runs against
// what the restart sends, to 100 % at its last byte, and the END count is
// the bytes that went out. The monitor echo shows what is sent.
TEST_F(RestartSend, ProgressOverWhatIsSentAndTheEcho)
{
    write({{"MAIN", MAIN}});
    run_config.monitor = 1;
    ASSERT_EQ(restart("MAIN", RESTART_BY_NUMBER, 70), 0);
    const std::string sent = script::tx_string();
    EXPECT_EQ(sent, HEAD + PREAMBLE_N70 + "N70 Y10.\nN80 G00 Z5.\nN90 M30\n%\n");
    EXPECT_EQ(progress_total, sent.size());
    EXPECT_EQ(progress_shown, 100);
    EXPECT_EQ(run_config.monitor, 1);
    EXPECT_EQ(fake::out(), sent);
    EXPECT_EQ(xfer_bytes, static_cast<int32_t>(sent.size()));
}

// With -f each end of block goes out with a blank and a CR before it: the
// display's total counts them too.
TEST_F(RestartSend, ProgressCountsTheBlankAndCrOfMinusF)
{
    write({{"MAIN", MAIN}});
    run_config.crlf = 1;
    ASSERT_EQ(restart("MAIN", RESTART_BY_NUMBER, 70), 0);
    EXPECT_EQ(progress_total, script::line().tx.size());
    EXPECT_EQ(progress_shown, 100);
    EXPECT_EQ(xfer_bytes, static_cast<int32_t>(script::line().tx.size()));
}

// On the screen the percentage rises once, from the first byte the restart
// sends to 100 %: what it passes over draws nothing, so the first mark is
// the "%" line's share of what is sent.
TEST_F(RestartSend, PercentageDrawnOverWhatIsSentOnly)
{
    write({{"MAIN", MAIN}});
    run_config.monitor = 0;
    ASSERT_EQ(restart("MAIN", RESTART_BY_NUMBER, 70), 0);
    const std::string screen = fake::screen();
    const std::string drawn = screen.substr(screen.find("*** RESTART ***"));
    std::vector<int> marks;
    const std::regex mark("([0-9]+)%");
    for (auto it = std::sregex_iterator(drawn.begin(), drawn.end(), mark);
         it != std::sregex_iterator(); ++it)
        marks.push_back(std::stoi((*it)[1].str()));
    ASSERT_FALSE(marks.empty()) << drawn;
    EXPECT_TRUE(std::is_sorted(marks.begin(), marks.end())) << drawn;
    EXPECT_EQ(marks.back(), 100);
    const size_t percent_line = std::string("%\n( MAIN)\n").size();
    EXPECT_EQ(marks.front(), static_cast<int>(percent_line * 100 / script::tx_string().size()))
        << drawn;
}

// The program changes or loses its restart block after the scan: the
// restart sends what was scanned and confirmed.
TEST_F(RestartSend, ProgramChangedAfterTheScanGoesOutAsScanned)
{
    std::string changed = MAIN;
    changed.replace(changed.find("N70 Y10."), 8, "N70 Y90.");
    for (const std::string& after : {changed, MAIN.substr(0, MAIN.find("N60")) + "%\n"}) {
        SetUp();
        write({{"MAIN", MAIN}});
        restart_wanted.by = RESTART_BY_NUMBER;
        restart_wanted.target = 70;
        ASSERT_EQ(restart_prepare("MAIN"), 0);
        write({{"MAIN", after}});
        EXPECT_EQ(expand_send_prepared(), 0);
        restart_end();
        expand_release();
        EXPECT_EQ(script::tx_string(), HEAD + PREAMBLE_N70 + "N70 Y10.\nN80 G00 Z5.\nN90 M30\n%\n");
        EXPECT_EQ(fake::screen().find("RESTART REFUSED"), std::string::npos) << fake::screen();
        TearDown();
    }
}

}  // namespace
