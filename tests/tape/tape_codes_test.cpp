// The three conversions, over every input, against tables built here from
// the rules of the codes rather than copied from the code under test.
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "tape/tape_codes.h"

namespace {

// Checks even_parity, eia_encode and eia_decode over whole input ranges and on a few values
// written out by hand. The expected encoding is built from a hole count and a row scheme for the
// letters; the expected decoding is then derived by inverting it, so a mistake in the first table
// shows up in both tests. The round trips chain the two EIA functions and use no table.
int ones(int v)
{
    return __builtin_popcount(static_cast<unsigned>(v));
}

// Channel 5 (0x10) completes an odd number of holes.
int odd_holes(int code)
{
    // 3 has two holes and becomes 0x13, while 1 has one and stays 0x01. The result is odd only if
    // the code passed in does not hold 0x10 already.
    return ones(code) % 2 == 0 ? code | 0x10 : code;
}

// The EIA code each ASCII character should get, from the channel rules for
// digits and letters and the list of the other characters that have codes.
std::array<int, 128> expected_encoding()
{
    std::array<int, 128> table;
    table.fill(0x10);
    // The digit rule would give 0 the code 0x10, the same as a blank, so it is set apart.
    table['0'] = 0x20;
    for (int d = 1; d <= 9; ++d) {
        table['0' + d] = odd_holes(d);
        // For d = 3, C starts as 0x63 with four holes and becomes 0x73; L starts as 0x43 with
        // three and stays.
        table['A' + d - 1] = odd_holes(d | 0x60);
        table['J' + d - 1] = odd_holes(d | 0x40);
        // This row starts at 2, so S is 0x32 and Z is 0x29; the code for 1, 0x31, belongs to '/'.
        if (d >= 2)
            table['S' + d - 2] = odd_holes(d | 0x20);
    }
    for (int c = 'a'; c <= 'z'; ++c)
        table[c] = table[c - 'a' + 'A'];
    // Codes may be shared: three characters have 0x0E, and ':' has 0x46 like the letter O, so the
    // table cannot be inverted as a whole.
    const std::map<char, int> others = {
        {'\0', 0x00}, {'\n', 0x80}, {0x11, 0x11}, {0x12, 0x12}, {0x13, 0x13},
        {0x14, 0x14}, {'%', 0x0B},  {'(', 0x1A},  {')', 0x4A},  {'+', 0x70},
        {',', 0x3B},  {'-', 0x40},  {'.', 0x6B},  {'/', 0x31},  {':', 0x46},
        {'#', 0x0E},  {'&', 0x0E},  {'*', 0x0E},  {'[', 0x1C},  {']', 0x8C},
    };
    for (auto [c, code] : others)
        table[static_cast<unsigned char>(c)] = code;
    return table;
}

std::array<int, 256> expected_decoding()
{
    std::array<int, 256> table;
    for (int b = 0; b < 256; ++b)
        table[b] = b < 0x90 ? ' ' : 0;
    const auto enc = expected_encoding();
    // Only characters with a code of their own are inverted; adding ':' here would overwrite the O
    // at 0x46.
    for (const char* c = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ%()+,-./"; *c; ++c)
        table[enc[static_cast<unsigned char>(*c)]] = *c;
    table[0x0E] = '#';
    table[0x2A] = 0x08;
    table[0x00] = 0x00;
    table[0x80] = '\n';
    return table;
}

TEST(TapeCodes, EvenParityOfEveryByte)
{
    // The bit is added, not masked in: 0x80 has one bit set and gives 0x100, beyond a byte.
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(even_parity(c), ones(c) % 2 != 0 ? c + 0x80 : c) << "c=" << c;
}

TEST(TapeCodes, EvenParityExamples)
{
    const std::pair<int, int> cases[] = {{0x00, 0x00}, {'A', 0x41},  {'C', 0xC3},  {'\n', 0x0A},
                                         {'\r', 0x8D}, {0x7F, 0xFF}, {0x13, 0x93}, {' ', 0xA0},
                                         {'%', 0xA5},  {0x11, 0x11}, {0x12, 0x12}, {0x14, 0x14}};
    for (auto [c, want] : cases)
        EXPECT_EQ(even_parity(c), want) << "c=" << c;
}

TEST(TapeCodes, EiaEncodeOfEveryInput)
{
    const auto table = expected_encoding();
    for (int c = 0; c < 128; ++c)
        EXPECT_EQ(eia_encode(c), table[c]) << "c=" << c;
    // Anything outside 0 to 127, negative values included, must give the blank's code instead of
    // indexing a table.
    for (int c : {128, 200, 255, 256, 32767, -1, -128, -32768})
        EXPECT_EQ(eia_encode(c), 0x10) << "c=" << c;
}

TEST(TapeCodes, EiaEncodeExamples)
{
    const std::pair<int, int> cases[] = {{'G', 0x67},  {'0', 0x20}, {'1', 0x01}, {'a', 0x61},
                                         {';', 0x10},  {'=', 0x10}, {' ', 0x10}, {'\r', 0x10},
                                         {'\t', 0x10}, {'%', 0x0B}};
    for (auto [c, want] : cases)
        EXPECT_EQ(eia_encode(c), want) << "c=" << c;
}

TEST(TapeCodes, EiaDecodeOfEveryByte)
{
    const auto table = expected_decoding();
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(eia_decode(b), table[b]) << "b=" << b;
}

TEST(TapeCodes, EiaDecodeExamples)
{
    // 0x8C reads as a blank although ']' is encoded to it.
    const std::pair<int, int> cases[] = {{0x80, '\n'}, {0x10, ' '}, {0x31, '/'}, {0x30, ' '},
                                         {0x9A, 0x00}, {0x0B, '%'}, {0x3E, ' '}, {0x7F, ' '},
                                         {0x13, '3'},  {0x8C, ' '}, {0x2A, 0x08}};
    for (auto [b, want] : cases)
        EXPECT_EQ(eia_decode(b), want) << "b=" << b;
}

// What a character sent in EIA reads back as.
TEST(TapeCodes, EiaRoundTrip)
{
    // Sending loses case and shared codes: ':' goes out as 0x46 and returns as O, and 0x13 returns
    // as '3', which has the same holes.
    const std::pair<char, char> cases[] = {{'g', 'G'}, {'z', 'Z'}, {':', 'O'},  {'&', '#'},
                                           {'*', '#'}, {'#', '#'}, {0x13, '3'}, {'\n', '\n'},
                                           {'=', ' '}, {'%', '%'}, {'/', '/'},  {'\0', '\0'}};
    for (auto [c, back] : cases)
        EXPECT_EQ(eia_decode(eia_encode(c)), back) << "c=" << int(c);
    for (const char* c = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ%()+,-./"; *c; ++c)
        EXPECT_EQ(eia_decode(eia_encode(*c)), *c) << "c=" << *c;
}

} // namespace
