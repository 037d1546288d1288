// Restarts of real programs checked by an independent G-code interpreter,
// LinuxCNC's rs274: for each restart block, the machine state at the block
// when the whole program runs is compared with the state after korta's
// preamble (modal groups, tool and its length offset, spindle, coolant,
// feed, position), and the interpreter's commands from the block to the
// end must be the same in both runs.
//
// The state is read with probe lines the interpreter prints, put in front
// of the restart block in both texts; nothing of korta decides what the
// probe shows. Sends run in the process against the scripted line.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../tape/expand_fixture.h"
#include "fake_platform.h"
#include "script_line.h"
#include "tape/restart.h"

namespace {

const char probe[] =
    "(DEBUG,PROBE M#<_motion_mode> P#<_plane> U#<_metric>/#<_imperial>"
    " A#<_absolute>/#<_incremental> F#<_units_per_minute>/#<_units_per_rev>/#<_inverse_time>)\n"
    "(DEBUG,PROBE C#<_coord_system> CC#<_ccomp> R#<_retract_r_plane>/#<_retract_old_z>"
    " CSS#<_spindle_css_mode>/#<_spindle_rpm_mode>)\n"
    "(DEBUG,PROBE T#<_current_tool> TO#<_tool_offset>/#5403 S#<_rpm>"
    " SP#<_spindle_on>/#<_spindle_cw> FL#<_flood>/#<_mist> FD#<_feed>)\n"
    "(DEBUG,PROBE X#<_x> Y#<_y> Z#<_z>)\n";

std::string data_file(const std::string& name)
{
    std::ifstream in(fake::test_data_dir() + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line + "\n");
    return lines;
}

std::string joined(const std::vector<std::string>& lines, size_t from, size_t to)
{
    std::string text;
    for (size_t i = from; i < to && i < lines.size(); ++i)
        text += lines[i];
    return text;
}

// What the interpreter made of a text: its canonical commands, its
// complaints, its probe lines.
struct interpretation {
    std::vector<std::string> commands;  // without their running numbers
    std::string errors;
    std::vector<std::string> probes;
    std::vector<std::string> after_probe;  // the commands after the last probe
    std::string path_mode;                 // the last SET_MOTION_CONTROL_MODE before it
};

class RestartInterpreter : public AsciiExpandTest {
protected:
    void SetUp() override
    {
        AsciiExpandTest::SetUp();
        restart_reset();
        rs274_ = std::string(KORTA_RESTART_INTERPRETER) + "/rs274";
        std::ifstream why(std::string(KORTA_RESTART_INTERPRETER) + "/unavailable");
        if (why || access(rs274_.c_str(), X_OK) != 0) {
            std::string reason;
            std::getline(why, reason);
            GTEST_SKIP() << "SKIPPED: LinuxCNC's rs274 is not at hand: " << reason;
        }
        std::ofstream("tool.tbl") << "T1 P1 Z0.5\nT2 P2 Z1.0\nT3 P3 Z1.5\n";
    }
    void TearDown() override { restart_reset(); }

    // The whole send of the program without a restart.
    std::string send_all(const files& fs)
    {
        reset_line();
        write(fs);
        EXPECT_EQ(send(fs[0].first), 0);
        return script::tx_string();
    }

    // The restart's send, or "" when it was refused (the reason in refusal).
    std::string send_restart(const files& fs, int16_t by, int32_t target, std::string* refusal)
    {
        reset_line();
        write(fs);
        restart_wanted = restart_request{by, target, 1};
        if (restart_prepare(fs[0].first.c_str()) != 0) {
            std::smatch m;
            const std::string screen = fake::screen();
            if (std::regex_search(screen, m, std::regex("RESTART REFUSED: ([^\n]*)")))
                *refusal = m[1].str();
            else
                *refusal = "no message";
            return "";
        }
        EXPECT_EQ(expand_send_prepared(), 0);
        restart_end();
        expand_release();
        return script::tx_string();
    }

    // The interpreter's reading of text (the program number of an O line,
    // which it has no use for, left out; the same in every text).
    interpretation interpret(const std::string& text)
    {
        std::string plain = std::regex_replace(text, std::regex("(^|\n)[Oo][0-9]+"), "$1");
        std::ofstream("probe.ngc", std::ios::binary) << plain;
        std::ofstream("probe.var").close();
        // The interpreter keeps its tool table in HOME: each test has its own.
        std::string command =
            "HOME=\"$PWD\" " + rs274_ +
            " -t tool.tbl -v probe.var -g probe.ngc probe.out 2>probe.err </dev/null";
        EXPECT_EQ(system(command.c_str()), 0) << command;
        interpretation r;
        std::ifstream err("probe.err");
        for (std::string line; std::getline(err, line);) {
            if (line != "executing")
                r.errors += line + "\n";
        }
        std::ifstream out("probe.out");
        const std::regex numbered("^ *[0-9]+ (.*)$");
        for (std::string line; std::getline(out, line);) {
            std::smatch m;
            r.commands.push_back(std::regex_match(line, m, numbered) ? m[1].str() : line);
        }
        size_t after = 0;
        for (size_t i = 0; i < r.commands.size(); ++i) {
            const std::string& c = r.commands[i];
            if (c.find("MESSAGE(\"PROBE") != std::string::npos) {
                r.probes.push_back(c.substr(c.find("PROBE")));
                after = i + 1;
            }
        }
        for (size_t i = 0; i < after; ++i) {
            size_t at = r.commands[i].find("SET_MOTION_CONTROL_MODE");
            if (at != std::string::npos)
                r.path_mode = r.commands[i].substr(at);
        }
        r.after_probe.assign(r.commands.begin() + static_cast<long>(after), r.commands.end());
        return r;
    }

    // Restarts the program at the block that is line index `at` of the
    // whole send, asked for by (by, target), and compares. Returns the
    // refusal, or "" when the restart was made.
    std::string check(const files& fs, const std::vector<std::string>& whole, size_t at, int16_t by,
                      int32_t target)
    {
        SCOPED_TRACE("restart at " + whole[at]);
        std::string refusal;
        std::string restart = send_restart(fs, by, target, &refusal);
        if (restart.empty())
            return refusal.empty() ? "refused without a reason" : refusal;
        const std::string rest = joined(whole, at, whole.size());
        const std::string head = joined(whole, 0, 2);
        EXPECT_EQ(restart.substr(0, head.size()), head);
        EXPECT_GE(restart.size(), rest.size());
        EXPECT_TRUE(restart.size() >= rest.size() &&
                    restart.compare(restart.size() - rest.size(), rest.size(), rest) == 0)
            << "the program from the block on is not sent as it is";
        std::string preamble = restart.substr(0, restart.size() - rest.size());

        interpretation original = interpret(joined(whole, 0, at) + probe + rest);
        interpretation restarted = interpret(preamble + probe + rest);
        EXPECT_EQ(original.errors, "");
        EXPECT_EQ(restarted.errors, "") << preamble;
        EXPECT_EQ(original.probes.size(), 4u);
        EXPECT_EQ(restarted.probes.size(), 4u);
        std::vector<std::string> want = original.probes;
        std::vector<std::string> got = restarted.probes;
        if (sets_motion(whole[at]) && !want.empty() && !got.empty()) {
            // The block gives its own motion code: the one before it does not count.
            want[0] = std::regex_replace(want[0], std::regex(" M[0-9.]+"), "");
            got[0] = std::regex_replace(got[0], std::regex(" M[0-9.]+"), "");
        }
        EXPECT_EQ(got, want) << preamble;
        EXPECT_EQ(restarted.path_mode, original.path_mode);
        EXPECT_EQ(restarted.after_probe, original.after_probe) << preamble;
        return "";
    }

    static bool sets_motion(const std::string& block)
    {
        std::string words = std::regex_replace(block, std::regex("\\([^)]*\\)"), "");
        return std::regex_search(words, std::regex("[Gg]0*(0|1|2|3|73|74|76|8[0-9])(?![0-9.])"));
    }

    void reset_line()
    {
        script::reset();
        fake::screen().clear();
        expand_reset();
        restart_reset();
    }

    std::string rs274_;
};

// The whole send of a program wrapped in "%" lines, as its lines.
std::string wrapped(const std::string& text)
{
    return "%\n" + text + (text.back() == '\n' ? "" : "\n") + "%\n";
}

// cameo.nc: a CAM program of 35 000 numbered blocks; restarts by N number.
TEST_F(RestartInterpreter, CameoByNumber)
{
    // The first line of the sample is empty; the program begins at N1.
    const files fs = {{"CAMEO.NC", wrapped(data_file("camotics/cameo.nc").substr(1))}};
    std::vector<std::string> whole = lines_of(send_all(fs));
    ASSERT_GT(whole.size(), 35000u);
    int made = 0;
    for (int32_t n : {1,    2,    3,     4,     5,     6,     7,     8,     99,    1234,
                      5000, 9999, 17001, 24680, 33333, 35000, 35283, 35284, 35285, 35286}) {
        size_t at = 0;
        while (at < whole.size() && whole[at].rfind("N" + std::to_string(n) + " ", 0) != 0)
            ++at;
        ASSERT_LT(at, whole.size()) << n;
        std::string refusal = check(fs, whole, at, RESTART_BY_NUMBER, n);
        EXPECT_EQ(refusal, "") << "N" << n;
        made += refusal.empty() ? 1 : 0;
    }
    EXPECT_EQ(made, 20);
}

// flower_mold.nc: inches, words without blanks, no numbers; restarts by
// line. Line L of the file is line L of the send: "%" and the name comment
// stand where the file's own "%" line stood.
TEST_F(RestartInterpreter, FlowerMoldByLine)
{
    const files fs = {{"FLOWER.NC", wrapped(data_file("camotics/flower_mold.nc"))}};
    std::vector<std::string> whole = lines_of(send_all(fs));
    ASSERT_GT(whole.size(), 16000u);
    const size_t last = whole.size() - 2;
    for (size_t line :
         {size_t{2}, size_t{3}, size_t{4}, size_t{5}, size_t{6}, size_t{7}, size_t{250},
          size_t{1001}, size_t{4321}, size_t{8765}, size_t{12000}, last - 3, last}) {
        std::string refusal = check(fs, whole, line, RESTART_BY_LINE, static_cast<int32_t>(line));
        EXPECT_EQ(refusal, "") << "line " << line;
    }
}

// The own programs, restarted at every line: each restart is either made
// and right, or refused for the reason the table gives.
struct own_case {
    const char* name;
    files fs;
    std::vector<std::pair<int32_t, std::string>> refused;  // line, start of the reason
};

TEST_F(RestartInterpreter, OwnProgramsAtEveryLine)
{
    const own_case cases[] = {
        {"mill",
         {{"MILL.NC", data_file("restart/MILL.NC")}, {"B:1001", data_file("restart/MILL_SUB.NC")}},
         {{16, "AN ARC THAT RELIES ON THE G02 OR G03 OF AN EARLIER BLOCK (G02) AT LINE 15"},
          {35, "THE BLOCK REPEATS A CANNED CYCLE AT LINE 34"},
          {36, "THE BLOCK REPEATS A CANNED CYCLE AT LINE 34"},
          {40, "THE BLOCK REPEATS A CANNED CYCLE AT LINE 39"},
          {55, "THE BLOCK IS NOT IN THE PROGRAM (LINE 55)"}}},
        {"lathe",
         {{"LATHE.NC", data_file("restart/LATHE.NC")}},
         {{33, "THE BLOCK IS NOT IN THE PROGRAM (LINE 33)"}}},
    };
    for (const own_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> whole = lines_of(send_all(c.fs));
        std::vector<std::string> file = lines_of(c.fs[0].second);
        std::vector<std::pair<int32_t, std::string>> refused;
        size_t next = 2;
        for (int32_t line = 2; line <= static_cast<int32_t>(file.size()); ++line) {
            // Where the file's line stands in the send: a call line's place
            // holds the called file's header and blocks.
            size_t at = next;
            while (at < whole.size() && whole[at] != file[line - 1])
                ++at;
            if (at == whole.size())
                at = next;
            else
                next = at + 1;
            std::string refusal = check(c.fs, whole, at, RESTART_BY_LINE, line);
            if (!refusal.empty())
                refused.emplace_back(line, refusal);
        }
        EXPECT_EQ(refused, c.refused);
    }
}

// Real programs the restart must refuse, with the line that makes it so.
TEST_F(RestartInterpreter, RealProgramsRefused)
{
    const struct {
        const char* file;
        int32_t line;
        const char* reason;
    } cases[] = {
        // LinuxCNC's o-word sub-programs and named parameters.
        {"camotics/genes-encoder.ngc", 60, "A MACRO STATEMENT (SUB) AT LINE 23"},
        // PyCAM's ";" comment lines, which the expansion sends as blocks.
        {"camotics/tiny_cat_outline.ngc", 60, "A WORD THE RESTART CANNOT READ (PYCAM) AT LINE 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const files fs = {{"PROG.NC", wrapped(data_file(c.file))}};
        reset_line();
        std::string refusal;
        EXPECT_EQ(send_restart(fs, RESTART_BY_LINE, c.line, &refusal), "");
        EXPECT_EQ(refusal, c.reason);
        EXPECT_EQ(script::tx_string(), "");
    }
}

}  // namespace
