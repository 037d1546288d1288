// Argument lists of call lines and the macro file MCATMAC: the pairs and
// repeat count a list gives, and the errors that refuse the call.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "expand_fixture.h"
#include "fake_platform.h"
#include "platform/platform.h"
#include "tape/expand.h"

namespace {

using pair_list = std::vector<std::pair<std::string, std::string>>;

// Checks how macro_expand turns the argument list of a call line and the entries of MCATMAC into
// replacement pairs and a repeat count. A test writes MCATMAC and then calls expand, which keeps
// the return value in result and copies the pairs out of the shared out block; messages are read
// from fake::screen. Tests with several rows call SetUp again before each one, since the screen is
// compared whole. Even a bare repeat count needs the file, so a call that is to succeed has
// MCATMAC written first, if only empty.
class macro_test : public AsciiExpandTest {
protected:
    void write_macro_file(const std::string& text) { write({{"MCATMAC", text}}); }

    // The pairs macro_expand gives for args, and the repeat count; its
    // result in result.
    pair_list expand(const std::string& args, int16_t* repeat)
    {
        result = macro_expand(args.c_str(), repeat, &out);
        pair_list pairs;
        // An empty pattern ends the list, so a refused call must leave out.text empty for the
        // error tests to see no pairs.
        for (const char* from = out.text; *from != '\0'; from = pair_next(from))
            pairs.push_back({from, pair_to(from)});
        return pairs;
    }

    subst_pairs out;
    // Neither 0 nor -1, the results the tests expect, so a check made before expand has run fails.
    int16_t result = 99;
};

std::string repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

struct macro_case {
    const char* what;
    std::string file;
    std::string args;
    pair_list pairs;
    int16_t repeat;
};

TEST_F(macro_test, argument_lists_give_pairs_and_repeat_count)
{
    // DRILL1 stands before DRILL so that ADRILL finds its entry only if whole names are compared,
    // not beginnings. The words after the first blank belong to no pair.
    const std::string drill = "; drilling\n@DRILL1:X*=X10.,Y*=Y20. the usual holes\n@DRILL:Y*=Y1.\n";
    // For the 255-character row: text122 with "=1" is 124 characters, text124 is 124 and "X*=X1"
    // is 5, which makes 253, and two separators bring it to 255. text124 has no "=" and so gives
    // no pair.
    const std::string text122(122, 'T'), text124(124, 'T');
    // Two rows rest on exact lengths. "@ABCDEFGHIJKLMN" is 15 characters with its mark, so the
    // longer name in the file matches once cut there. "@L:X*=X1." is 9 characters and 118 blanks
    // make 127, so "@R:Y*=Y1." starts just past the limit and must not be taken for a line of its
    // own; the next line's Y2. is expected.
    const macro_case cases[] = {
        {"the DRILL1 example", drill, " @DRILL1, Z*=Z-5., 2)\n",
         {{"X*", "X10."}, {"Y*", "Y20."}, {"Z*", "Z-5."}}, 2},
        {"A refers like @", drill, "ADRILL)\n", {{"Y*", "Y1."}}, 1},
        {"only a repeat count", "", " 3)\n", {}, 3},
        {"a lone ) still counts as a list", "", ")\n", {}, 1},
        {"2 then 5: the last number counts", "", "2, 5)\n", {}, 5},
        {"repeat 0", "", "0)\n", {}, 0},
        {"a word that is no number leaves the count", "", "4,SLOW)\n", {}, 4},
        {"AX=5 is a reference, not a pair", "@X=5:X*=X5.\n", "AX=5)\n", {{"X*", "X5."}}, 1},
        {"first of two entries of one name wins", "@D:X*=X1.\n@D:X*=X2.\n", "@D)\n", {{"X*", "X1."}}, 1},
        {"blank after the colon: empty text", "@TOOL: X*=X1.\n", "@TOOL)\n", {}, 1},
        {"replacement with more =", "", "X*=X=1)\n", {{"X*", "X=1"}}, 1},
        {"pattern without *", "", "Y5=Y7)\n", {{"Y5", "Y7"}}, 1},
        {"entry ends at its first blank", "@E:X*=X1.,Y*=Y2. Z*=Z3.\n", "@E\n", {{"X*", "X1."}, {"Y*", "Y2."}}, 1},
        {"@ line without : is no entry", "@D\n@D:Y*=Y1.\n", "@D)\n", {{"Y*", "Y1."}}, 1},
        {"@ lines without : do not count to 64", repeated("@NOCOLON\n", 64) + "@D:Y*=Y1.\n", "@D)\n",
         {{"Y*", "Y1."}}, 1},
        {"each reference searches from the start", "@A:X*=X1.\n@B:Y*=Y1.\n", "@B,@A)\n",
         {{"Y*", "Y1."}, {"X*", "X1."}}, 1},
        {"names cut at 15", "@ABCDEFGHIJKLMNOPQ:X*=X1.\n", "@ABCDEFGHIJKLMN)\n", {{"X*", "X1."}}, 1},
        {"rest of a line over 127 characters is no entry",
         "@L:X*=X1." + std::string(118, ' ') + "@R:Y*=Y1.\n@R:Y*=Y2.\n", "@R)\n", {{"Y*", "Y2."}}, 1},
        {"joined text of exactly 255 characters",
         "@A:" + text122 + "=1\n@B:" + text124 + "\n", "@A,@B,X*=X1)\n",
         {{text122, "1"}, {"X*", "X1"}}, 1},
    };
    for (const macro_case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        write_macro_file(c.file);
        // No row expects -7, so the count must be set by the call even when the list holds no
        // number, where 1 is expected.
        int16_t repeat = -7;
        EXPECT_EQ(expand(c.args, &repeat), c.pairs);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(repeat, c.repeat);
        EXPECT_EQ(fake::screen(), "");
    }
}

TEST_F(macro_test, at_most_64_entries_and_32_pairs_are_taken)
{
    std::string file, args;
    // Entries E0 to E64 are 65, so E63 is the last one taken and E64 the first one past the limit.
    for (int i = 0; i < 65; ++i)
        file += "@E" + std::to_string(i) + ":P" + std::to_string(i) + "=R\n";
    write_macro_file(file);
    int16_t repeat = 0;
    EXPECT_EQ(expand("@E63)\n", &repeat), (pair_list{{"P63", "R"}}));
    // B0 to B32 are 33 pairs in 188 characters, well under the 255 limit, so only the pair limit
    // can act. The last pair is dropped and the call is not refused: B31 stays as the 32nd.
    for (int i = 0; i < 33; ++i)
        args += "B" + std::to_string(i) + "=R,";
    pair_list pairs = expand(args + ")\n", &repeat);
    ASSERT_EQ(pairs.size(), 32u);
    EXPECT_EQ(pairs[31].first, "B31");

    SetUp();
    write_macro_file(file);
    expand("@E64)\n", &repeat);
    EXPECT_EQ(result, -1) << "the 65th entry was read";
    EXPECT_EQ(fake::screen(), "Cant find MCATMAC ENTRY \n");
}

struct error_case {
    const char* what;
    bool file_present;
    std::string file;
    std::string args;
    std::string message;
};

TEST_F(macro_test, errors_refuse_the_call_with_their_message)
{
    const std::string text124(124, 'T');
    const std::string long_entries = "@A:" + text124 + "\n@B:" + text124 + "\n";
    // The messages differ slightly between the first and later tokens, and between a reference and
    // a "=" token ("255lines", "255 lines"), so each row also shows which check refused. The two
    // rows with long entries are one character longer than the accepted row of the pair test:
    // "X*=X12" in place of "X*=X1".
    const error_case cases[] = {
        {"no macro file", false, "", " 3)\n", "Cant read MCATMAC : NO FILE\n"},
        {"first token names no entry", true, "@D:X*=X1.\n", "@NONE, @D)\n", "Cant find MCATMAC ENTRY \n"},
        {"later token names no entry", true, "@D:X*=X1.\n", "@D, @NONE)\n", "Cant find MCATMACRO ENTRY \n"},
        {"a later number does not make a first token", true, "", "3, @NONE)\n",
         "Cant find MCATMACRO ENTRY \n"},
        {"reference makes it 255", true, long_entries + "@C:X*=X12\n", "@A,@B,@C)\n",
         "Too long Macro command over 255lines !!\n"},
        {"= token makes it 255", true, long_entries, "@A,@B,X*=X12)\n",
         "Too long Macro command over 255 lines !!\n"},
        {"= token of 255 alone", true, "", "X*=" + std::string(252, '1') + ")\n",
         "Too long Macro command over 255 lines !!\n"},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // A directory for each row, so that a row without a macro file cannot find one written by
        // another row.
        fake::temp_dir case_dir;
        if (c.file_present)
            write_macro_file(c.file);
        int16_t repeat = 1;
        EXPECT_EQ(expand(c.args, &repeat), pair_list{});
        EXPECT_EQ(result, -1);
        EXPECT_EQ(repeat, 0);
        EXPECT_EQ(fake::screen(), c.message);
        // The macro file was closed again: the first handle is free.
        write({{"FREE", ""}});
        int16_t handle = plat_file_open("FREE", PLAT_READ);
        EXPECT_EQ(handle, 0);
        plat_file_close(handle);
    }
}

// MCATMAC is korta's own file: a link of that name is not followed, and
// the call is refused as without a macro file.
TEST_F(macro_test, a_macro_file_that_is_a_link_is_not_read)
{
    fake::temp_dir case_dir;
    // The entry is valid, so following the link would give a pair and result 0 instead of the
    // refusal.
    write({{"MACROS", "@D:X*=X1.\n"}});
    ASSERT_EQ(symlink("MACROS", "MCATMAC"), 0);
    int16_t repeat = 1;
    EXPECT_EQ(expand("@D)\n", &repeat), pair_list{});
    EXPECT_EQ(result, -1);
    EXPECT_EQ(fake::screen(), "Cant read MCATMAC : NO FILE\n");
}

// Makes every later read of descriptor fd in this process fail as a bad
// disk's does (EIO).
bool fail_reads_of(int fd)
{
    // Both jumps lead to the final ALLOW: 3 steps on when the call is not read, 1 step on when its
    // descriptor is another. The filter loads 32 bits at a time, so only one half of the 64-bit
    // argument is compared, the low one on a little-endian machine.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_read, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(fd), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // The order matters: without no_new_privs the kernel refuses a filter from an unprivileged
    // process. An installed filter cannot be taken off again, which is why the caller runs this in
    // a child.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A macro file whose reads fail: the call is refused with the read error's
// own message. In a child process, whose reads of the descriptor the file
// is opened on fail.
TEST_F(macro_test, a_read_error_is_reported_as_one)
{
    write_macro_file("@DRILL1:X*=X10.\n");
    const std::string reported = "Cant read MCATMAC : READ ERROR\n";
    // In this style the child starts the test program anew and runs this test from its top, so it
    // writes the macro file itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 2 means the filter could not be installed, 1 that the call gave another outcome, 0
    // that it was refused as expected. The screen goes to stderr because the pattern is matched
    // there.
    EXPECT_EXIT(
        {
            // The lowest free descriptor is the one the next open takes.
            int next = open("/dev/null", O_RDONLY);
            close(next);
            if (!fail_reads_of(next))
                _exit(2);
            int16_t repeat = 1;
            bool refused = expand("@DRILL1)\n", &repeat).empty() && result == -1;
            fprintf(stderr, "[%s]\n", fake::screen().c_str());
            _exit(refused && fake::screen() == reported ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "READ ERROR");
}

TEST_F(macro_test, a_first_token_of_254_characters_fits)
{
    write_macro_file("");
    int16_t repeat = 0;
    // "X*=" and 251 digits are 254 characters, one fewer than the lone token that the error test
    // expects to be refused.
    pair_list pairs = expand("X*=" + std::string(251, '1') + ")\n", &repeat);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].second.size(), 251u);
}

}  // namespace
