// The names of a reception's new files, the same on every host: KORTA,
// three characters counting in digits and then capitals (000, 001 .. 009,
// 00A .. 00Z, 010 .. ZZZ), and .TMP. Each is a DOS 8.3 name; there are
// 46,656 of them, so that the files failed receptions keep do not soon use
// them up.
#pragma once

#include <stdint.h>

enum { TEMP_NAME_COUNT = 46656, TEMP_NAME_SIZE = 13 };

// Writes the n-th name (0 <= n < TEMP_NAME_COUNT) and its NUL into out
// (TEMP_NAME_SIZE bytes).
inline void temp_name(uint16_t n, char* out)
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static const char pattern[] = "KORTA000.TMP";
    for (int16_t i = 0; i < TEMP_NAME_SIZE; ++i)
        out[i] = pattern[i];
    for (int16_t i = 7; i >= 5; --i) {
        out[i] = digits[n % 36];
        n = static_cast<uint16_t>(n / 36);
    }
}
