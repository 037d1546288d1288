// Peer text as a terminal shows it: the rule for data and for names, the
// cut at the end of the room, and the monitor's echo, escaped on a terminal
// and byte for byte on a file or a pipe.
#include <stdio.h>
#include <string.h>

#include <string>

#include "frame/report.h"
#include "frame/shown_text.h"
#include "frame_fixture.h"

namespace {

std::string shown(const std::string& text, int16_t kind)
{
    char out[256];
    uint16_t taken = 0;
    uint16_t written =
        shown_text(text.data(), static_cast<uint16_t>(text.size()), kind, out, sizeof out, &taken);
    EXPECT_EQ(taken, text.size());
    return std::string(out, written);
}

TEST(ShownText, DataKeepsPrintableTextAndLineLayoutOnly)
{
    struct row {
        std::string text;
        std::string data;
        std::string name;
    } rows[] = {
        {"G01 X-1.5 (SHAFT #2) ~", "G01 X-1.5 (SHAFT #2) ~", "G01 X-1.5 (SHAFT #2) ~"},
        {"N1\r\nN2\tM30\n", "N1\r\nN2\tM30\n", "N1\\x0D\\x0AN2\\x09M30\\x0A"},
        // Retitling the window, clearing the screen, ringing the bell.
        {"\x1B]0;X\x07", "\\x1B]0;X\\x07", "\\x1B]0;X\\x07"},
        {"A\x1B[2JB", "A\\x1B[2JB", "A\\x1B[2JB"},
        {std::string("\0\x01\x08\x7F", 4), "\\x00\\x01\\x08\\x7F", "\\x00\\x01\\x08\\x7F"},
        // UTF-8 C1 CSI: escaped in both; other characters of the host only
        // in data, which is 7-bit text.
        {"\xC2\x9BJ", "\\xC2\\x9BJ", "\\xC2\\x9BJ"},
        {"\xC2\x80\xC2\x9F\xC2\xA0", "\\xC2\\x80\\xC2\\x9F\\xC2\\xA0",
         "\\xC2\\x80\\xC2\\x9F\xC2\xA0"},
        {"M\xC3\x9CLLER", "M\\xC3\\x9CLLER", "M\xC3\x9CLLER"},
        {"\x9B\xC2", "\\x9B\\xC2", "\x9B\xC2"},
        {"\x82\xA0\xFF", "\\x82\\xA0\\xFF", "\x82\xA0\xFF"},
        {"a\\x1B", "a\\x1B", "a\\x1B"},
        {"", "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.data);
        EXPECT_EQ(shown(r.text, SHOWN_DATA), r.data);
        EXPECT_EQ(shown(r.text, SHOWN_NAME), r.name);
    }
}

TEST(ShownText, OnlyWholeFormsFitTheRoom)
{
    struct row {
        std::string text;
        uint16_t size;
        std::string out;
        uint16_t taken;
    } rows[] = {
        {"AB\x1BX", 2, "AB", 2},       {"AB\x1BX", 5, "AB", 2}, {"AB\x1BX", 6, "AB\\x1B", 3},
        {"AB\x1BX", 7, "AB\\x1BX", 4}, {"\x1B", 3, "", 0},      {"ABC", 0, "", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.out);
        char out[16];
        memset(out, '#', sizeof out);
        uint16_t taken = 99;
        uint16_t written = shown_text(r.text.data(), static_cast<uint16_t>(r.text.size()),
                                      SHOWN_DATA, out, r.size, &taken);
        EXPECT_EQ(std::string(out, written), r.out);
        EXPECT_EQ(taken, r.taken);
        for (size_t i = r.size; i < sizeof out; ++i)
            ASSERT_EQ(out[i], '#') << "written past the room at " << i;
    }
}

class MonitorEcho : public frame_test::frame_fixture {};

TEST_F(MonitorEcho, EscapedOnATerminalByteForByteElsewhere)
{
    // Longer than the echo's own buffer, so that it is written in parts.
    std::string data = "%\nO1 (\x1B]0;OWNED\x07)\r\n";
    for (int i = 0; i < 40; ++i)
        data += "G01 X" + std::to_string(i) + "\x1B[2J\n";
    data += std::string("\0\xC2\x9B%", 4);
    std::string escaped;
    for (unsigned char c : data) {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02X", c);
        bool kept = (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t';
        escaped += kept ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        fake::reset();
        fake::set_stdout_terminal(terminal);
        stdout_write(data.data(), static_cast<uint16_t>(data.size()));
        EXPECT_EQ(fake::out(), terminal ? escaped : data);
        EXPECT_EQ(fake::out().find('\x1B') == std::string::npos, terminal);
    }
}

}  // namespace
