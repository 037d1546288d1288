// Helpers of the protocol B end-to-end tests: the sample programs, and the
// tape codes as the controller expects them, built here from the codes'
// rules so that they check korta rather than repeat it.
#pragma once

#include <array>
#include <string>
#include <utility>

#include "harness.h"

namespace pb {

// The bundled sample programs (tests/data/camotics).
inline std::string sample(const std::string &name)
{
    std::string here = __FILE__;
    std::string dir = here.substr(0, here.rfind('/'));
    return e2e::read_file(dir + "/../data/camotics/" + name);
}

// A program of the bundled Shift JIS set (tests/data/sjis).
inline std::string sjis_sample(const std::string &name)
{
    std::string here = __FILE__;
    std::string dir = here.substr(0, here.rfind('/'));
    return e2e::read_file(dir + "/../data/sjis/" + name);
}

// The first whole lines of text, at most max_bytes of it.
inline std::string head_lines(const std::string &text, size_t max_bytes)
{
    if (text.size() <= max_bytes)
        return text;
    size_t end = text.rfind('\n', max_bytes - 1);
    return text.substr(0, end == std::string::npos ? 0 : end + 1);
}

inline std::string without_cr(std::string text)
{
    std::erase(text, '\r');
    return text;
}

inline std::string with_crlf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

inline int ones(int v)
{
    return __builtin_popcount(static_cast<unsigned>(v));
}

inline std::string iso(const std::string &text)
{
    std::string out;
    for (unsigned char c : text)
        out += static_cast<char>(ones(c) % 2 ? c | 0x80 : c);
    return out;
}

// EIA RS-244: digits in channels 1-4 ("0" in channel 6), letters adding
// channels 6+7, 7 or 6, channel 5 completing an odd count.
inline const std::array<int, 128> &eia_table()
{
    static const std::array<int, 128> table = [] {
        std::array<int, 128> t;
        t.fill(0x10);
        auto odd = [](int code) { return ones(code) % 2 == 0 ? code | 0x10 : code; };
        t['0'] = 0x20;
        for (int d = 1; d <= 9; ++d) {
            t['0' + d] = odd(d);
            t['A' + d - 1] = t['a' + d - 1] = odd(d | 0x60);
            t['J' + d - 1] = t['j' + d - 1] = odd(d | 0x40);
            if (d >= 2)
                t['S' + d - 2] = t['s' + d - 2] = odd(d | 0x20);
        }
        const std::pair<int, int> others[] = {
            {0x00, 0x00}, {'\n', 0x80}, {0x11, 0x11}, {0x12, 0x12}, {0x13, 0x13},
            {0x14, 0x14}, {'%', 0x0B},  {'(', 0x1A},  {')', 0x4A},  {'+', 0x70},
            {',', 0x3B},  {'-', 0x40},  {'.', 0x6B},  {'/', 0x31},  {':', 0x46},
            {'#', 0x0E},  {'&', 0x0E},  {'*', 0x0E},  {'[', 0x1C},  {']', 0x8C}};
        for (auto [c, code] : others)
            t[c] = code;
        return t;
    }();
    return table;
}

inline std::string eia(const std::string &text)
{
    std::string out;
    for (unsigned char c : text)
        out += static_cast<char>(c < 128 ? eia_table()[c] : 0x10);
    return out;
}

// What text punched in EIA reads back as: capitals, ":" as "O", "&" and
// "*" as "#", characters without a code as spaces.
inline std::string eia_read_back(const std::string &text)
{
    std::string out;
    const std::string has_code = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ%()+,-./\n";
    for (unsigned char c : text) {
        char u = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        if (u == ':')
            u = 'O';
        else if (u == '&' || u == '*')
            u = '#';
        else if (u != '\0' && u != '#' && has_code.find(u) == std::string::npos)
            u = ' ';
        out += u;
    }
    return out;
}

} // namespace pb
