// Shared set-up of the protocol A tests: fresh doubles and settings, the
// host seconds timer over the fake clock, and helpers that build frames the
// way a peer would put them on the wire.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fake_platform.h"
#include "frame/run_config.h"
#include "line/line.h"
#include "script_line.h"

namespace pa_test {

// The check field a correct peer puts in front of body (token, data, ETX).
inline std::string with_check(const std::string& body)
{
    unsigned sum = 0;
    for (unsigned char c : body) {
        sum = (sum + c) & 0xFF;
        if (c == 0x03)
            break;
    }
    static const char digits[] = "0123456789ABCDEF";
    return std::string{digits[sum >> 4], digits[sum & 0xF]} + body;
}

// A correct frame of token with data (as it stands on the wire).
inline std::string wire(const std::string& token, const std::string& data = "")
{
    return with_check(token + data + "\x03");
}

// Sets each byte's bit 7 where it makes the count of ones even.
inline std::string parity(const std::string& text)
{
    std::string out;
    for (unsigned char c : text)
        out += static_cast<char>(__builtin_popcount(c) % 2 ? c | 0x80 : c);
    return out;
}

class fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        run_config_reset();
        run_config.elapsed_check = elapsed_check_host;
        script::reset();
    }
};

}  // namespace pa_test
