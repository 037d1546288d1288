// The DOS build's formatter against the host's snprintf, on the formats
// korta's messages use and the edges of the buffer.
#include "platform/dos/text_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Returns length and text joined, as in "5:12345", so that one comparison checks both.
std::string dos_format(size_t size, const char* format, ...)
{
    char buf[128];
    va_list args;
    va_start(args, format);
    int len = text_vformat(buf, size, format, args);
    va_end(args);
    // With size 0 nothing may be written to buf, so its uninitialised bytes are not read.
    return std::to_string(len) + ":" + (size > 0 ? std::string(buf) : std::string());
}

template <typename... Args>
std::string host_format(size_t size, const char* format, Args... args)
{
    char buf[128];
    int len = std::snprintf(buf, size, format, args...);
    return std::to_string(len) + ":" + (size > 0 ? std::string(buf) : std::string());
}

// The arguments are expanded twice, once for each formatter, so they must have no side effects.
#define SAME_AS_HOST(size, ...) EXPECT_EQ(dos_format(size, __VA_ARGS__), host_format(size, __VA_ARGS__))

TEST(TextFormat, MatchesTheHostOnMessageFormats)
{
    SAME_AS_HOST(128, "%s %ldbps INIT.\n", "KORTA42 IBM-PC ", 4800L);
    SAME_AS_HOST(128, " %02d:%02d:%02d", 9, 5, 0);
    SAME_AS_HOST(128, "%02X %02X", 0x0, 0xAB);
    SAME_AS_HOST(128, "%d%% %c|%5s|%-5s|%03d", 100, 'x', "ab", "ab", 7);
    // The lowest 32-bit value is written as a difference because 2147483648 itself does not fit a
    // 32-bit long.
    SAME_AS_HOST(128, "%d %d %ld %ld", -32768, 32767, -2147483647L - 1, 2147483647L);
    SAME_AS_HOST(128, "%u %x %X %lu", 65535u, 0xbeefu, 0xbeefu, 4294967295ul);
    // The sign counts in the width, so %05d of -42 gives -0042, and a minus flag overrides the
    // zero flag.
    SAME_AS_HOST(128, "%5d|%-5d|%05d|%-05d|%.3d|%8.3d", -42, -42, -42, 42, 7, 7);
    SAME_AS_HOST(128, "%.2s|%*d|%-*d|%.*s", "abcdef", 4, 9, 4, 9, 3, "abcdef");
    SAME_AS_HOST(128, "%s", "");
    SAME_AS_HOST(128, "%ld", 0L);
}

TEST(TextFormat, CutsAtTheBufferAndCountsTheWholeText)
{
    // Five characters and the NUL fit, but the length stays that of the whole text: "9:trunc".
    SAME_AS_HOST(6, "%s", "truncated");
    SAME_AS_HOST(1, "%d", 12345);
    SAME_AS_HOST(0, "%d", 12345);
    // The cut falls inside the number: "19:SEND 123".
    SAME_AS_HOST(9, "%s %ldByte %d%%", "SEND", 123456L, 50);
}

}  // namespace
