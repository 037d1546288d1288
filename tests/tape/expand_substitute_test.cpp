// One substitution pair applied to one line: which word is taken, how the
// line's length is evened, and that nothing leaves the buffer.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "tape/expand.h"

namespace {

// One call of substitute_word: the line before, the pair, and the line after.
struct substitute_case {
    const char* what;
    std::string line;
    std::string from;
    std::string to;
    std::string result;
    // The buffer size the function is told, terminating NUL included; the array itself is larger.
    uint16_t size;
};

// A changed line is evened with its LF counted: G01X100.Y5 and LF are 11 characters, so a blank
// goes in before the LF. In a buffer of 12 there is no room for that blank and the NUL, so the
// line is cut to 10 instead. A line that is not changed keeps an odd length.
TEST(substitute_word, replaces_the_first_matching_word_and_evens_the_line)
{
    const std::string long_to(70, '9');
    // Cut at 63 the pattern is G01 and 60 Q, without X and "*". It matches all but the last Q of
    // the line, which leaves ZQX5 and a blank.
    const std::string long_from = "G01" + std::string(61, 'Q') + "X*";  // the "*" lies beyond 63
    const substitute_case cases[] = {
        {"X* takes the X word, even already", "G01X0Y5\n", "X*", "X10.", "G01X10.Y5\n", 1024},
        {"odd result gets a blank before the LF", "G01X0Y5\n", "X*", "X100.", "G01X100.Y5 \n", 1024},
        {"the whole value up to the next letter", "G01X-12.5Y5\n", "X*", "X0", "G01X0Y5\n", 1024},
        {"a blank ends the word", "G01X-12.5 Y5\n", "X*", "X1", "G01X1 Y5 \n", 1024},
        {"a ; ends the word", "G00X5Y5;G01X6\n", "Y*", "Y20.", "G00X5Y20.;G01X6\n", 1024},
        {"the end of the line ends the word", "G01X-12.5", "X*", "X1", "G01X1", 1024},
        {"only the first match", "X1X2\n", "X*", "X3", "X3X2 \n", 1024},
        {"pattern without *: just the pattern", "G01X05Y5\n", "X0", "X1", "G01X15Y5 \n", 1024},
        {"pattern longer than one letter", "G00G01X1\n", "G01*", "G02", "G00G02X1 \n", 1024},
        {"replacement ends at its first blank", "G01X0Y5\n", "X*", "X1. (NOTE)", "G01X1.Y5 \n", 1024},
        {"empty replacement removes the word", "G01X0Y5\n", "X*", "", "G01Y5\n", 1024},
        {"line with ( untouched", "G01X0(A)\n", "X*", "X100.", "G01X0(A)\n", 1024},
        {"first letter absent: untouched, odd stays", "G1Y5\n", "X*", "X1", "G1Y5\n", 1024},
        {"pattern absent: untouched", "G01X0\n", "XY*", "X1", "G01X0\n", 1024},
        {"empty from-pattern: untouched", "G1Y5\n", "", "X1", "G1Y5\n", 1024},
        {"replacement cut at 63", "X1\n", "X*", long_to, std::string(63, '9') + "\n", 1024},
        {"from-pattern cut at 63: no *", "G01" + std::string(61, 'Q') + "X5\n", long_from, "Z",
         "ZQX5 \n", 1024},
        {"too long for the buffer: cut, LF kept, even", "G01X0Y5\n", "X*", "X100.", "G01X100.Y\n", 12},
        {"LF pushed out: put back, even", "G01X0Y5\n", "X*", "X100.", "G01X100\n", 10},
    };
    for (const substitute_case& c : cases) {
        SCOPED_TRACE(c.what);
        char line[1024];
        // The filler makes any write past the given size visible.
        memset(line, '#', sizeof line);
        // Strictly less, as the NUL copied with the line needs a place too.
        ASSERT_LT(c.line.size(), c.size);
        memcpy(line, c.line.c_str(), c.line.size() + 1);
        substitute_word(line, c.size, c.from.c_str(), c.to.c_str());
        EXPECT_EQ(std::string(line), c.result);
        // Nothing is written beyond the buffer it was given.
        for (size_t i = c.size; i < sizeof line; ++i)
            ASSERT_EQ(line[i], '#') << "at " << i;
    }
}

// X1 grows by 8 characters, so even the shortest line, 1020 with its LF, would need 1028.
TEST(substitute_word, a_full_line_buffer_never_overflows)
{
    // Lines of 1019 to 1022 characters and LF in a buffer of 1024: the
    // replacement needs more room than there is.
    for (size_t text_len : {1019u, 1020u, 1021u, 1022u}) {
        SCOPED_TRACE(text_len);
        char line[EXPAND_LINE_SIZE + 8];
        memset(line, '#', sizeof line);
        std::string text = "X1Y" + std::string(text_len - 3, '0') + "\n";
        memcpy(line, text.c_str(), text.size() + 1);
        substitute_word(line, EXPAND_LINE_SIZE, "X*", "X12345678.");
        std::string result(line);
        // Together with the even length this allows 1022 characters at most.
        EXPECT_LE(result.size(), EXPAND_LINE_SIZE - 1u);
        EXPECT_EQ(result.size() % 2, 0u);
        EXPECT_EQ(result.back(), '\n');
        EXPECT_EQ(result.find('\n'), result.size() - 1);
        // What is cut is the tail of the line, not the replacement.
        EXPECT_EQ(result.substr(0, 10), "X12345678.");
        for (size_t i = EXPAND_LINE_SIZE; i < sizeof line; ++i)
            ASSERT_EQ(line[i], '#');
    }
}

// After the 1019 zeros there is room for three 9s and the LF, but that makes 1023, an odd length,
// so two 9s remain.
TEST(substitute_word, a_word_at_the_end_of_a_full_line_takes_what_room_is_left)
{
    char line[EXPAND_LINE_SIZE + 8];
    memset(line, '#', sizeof line);
    std::string text = std::string(1019, '0') + "X1\n";
    memcpy(line, text.c_str(), text.size() + 1);
    substitute_word(line, EXPAND_LINE_SIZE, "X*", std::string(63, '9').c_str());
    EXPECT_EQ(std::string(line), std::string(1019, '0') + "99\n");
    for (size_t i = EXPAND_LINE_SIZE; i < sizeof line; ++i)
        ASSERT_EQ(line[i], '#');
}

}  // namespace
