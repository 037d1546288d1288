// The Telnet com port codec: what a server's bytes come to, the answers it
// queues, and the bytes it builds for the server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/telnet_com.h"

namespace {

using bytes = std::vector<uint8_t>;

// Feeds a server's bytes; returns the data among them.
bytes feed(telnet_com* t, const bytes& in)
{
    bytes data;
    for (uint8_t b : in) {
        int16_t d = telnet_com_in(t, b);
        if (d >= 0)
            data.push_back(static_cast<uint8_t>(d));
    }
    return data;
}

bytes answers(telnet_com* t)
{
    bytes out(t->answer, t->answer + t->answer_len);
    t->answer_len = 0;
    return out;
}

const uint8_t IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254, SB = 250, SE = 240;

TEST(TelnetCom, OpensWithKortasOffers)
{
    telnet_com t;
    telnet_com_start(&t);
    EXPECT_EQ(answers(&t), (bytes{IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 44}));
    EXPECT_EQ(t.com_port, 0);
}

TEST(TelnetCom, DataPassesAndDoubledIacIsOneByte)
{
    telnet_com t;
    telnet_com_start(&t);
    answers(&t);
    EXPECT_EQ(feed(&t, {0x11, 'A', IAC, IAC, 0x00, 0x93, IAC, 241 /* NOP */, 'B'}),
              (bytes{0x11, 'A', 0xFF, 0x00, 0x93, 'B'}));
    EXPECT_TRUE(answers(&t).empty());
}

// The server's offers and requests as ser2net makes them, and others:
// what korta already offered is not answered again, the rest is refused
// once, and a refusal of something korta had on is acknowledged.
TEST(TelnetCom, AnswersTheServersNegotiation)
{
    struct step {
        bytes in;
        bytes answer;
    };
    const step steps[] = {
        {{IAC, WILL, 3, IAC, DO, 3}, {}},             // suppress-go-ahead: agreed already
        {{IAC, WILL, 1}, {IAC, DONT, 1}},             // echo: refused
        {{IAC, DONT, 1}, {}},                         // nothing to take back
        {{IAC, DO, 0, IAC, WILL, 0}, {}},             // binary both ways
        {{IAC, DO, 44}, {}},                          // the com port option
        {{IAC, DO, 24}, {IAC, WONT, 24}},             // terminal type: refused
        {{IAC, WILL, 44}, {IAC, DONT, 44}},           // a server's own com port: not korta's
        {{IAC, WONT, 0}, {IAC, DONT, 0}},             // binary taken back: acknowledged
        {{IAC, WONT, 0}, {}},                         // ... once
        {{IAC, DONT, 3}, {IAC, WONT, 3}},
    };
    telnet_com t;
    telnet_com_start(&t);
    answers(&t);
    for (const step& s : steps) {
        EXPECT_TRUE(feed(&t, s.in).empty());
        EXPECT_EQ(answers(&t), s.answer) << "after " << int(s.in[1]) << " " << int(s.in[2]);
    }
    EXPECT_EQ(t.com_port, 1);
    feed(&t, {IAC, DONT, 44});
    EXPECT_EQ(t.com_port, -1);
    EXPECT_EQ(answers(&t), (bytes{IAC, WONT, 44}));
}

TEST(TelnetCom, TakesTheComPortReplies)
{
    telnet_com t;
    telnet_com_start(&t);
    // Replies to SET-BAUDRATE 38400 and 255 (its 0xFF doubled inside the
    // subnegotiation), SET-DATASIZE 7, SET-PARITY even, with data between.
    const bytes in = {IAC, SB, 44, 101, 0x00, 0x00, 0x96, 0x00, IAC, SE, 'x',
                      IAC, SB, 44, 102, 7, IAC, SE,
                      IAC, SB, 44, 103, 3, IAC, SE, 'y'};
    EXPECT_EQ(feed(&t, in), (bytes{'x', 'y'}));
    EXPECT_EQ(t.reply[com_set_baudrate], 38400u);
    EXPECT_EQ(t.reply[com_set_datasize], 7u);
    EXPECT_EQ(t.reply[com_set_parity], 3u);
    EXPECT_EQ(t.replied, (1u << com_set_baudrate) | (1u << com_set_datasize) | (1u << com_set_parity));
    feed(&t, {IAC, SB, 44, 101, 0x00, 0x00, 0x00, IAC, IAC, IAC, SE});
    EXPECT_EQ(t.reply[com_set_baudrate], 255u);
    EXPECT_TRUE(answers(&t).size() == 15) << "only the opening offers";
}

TEST(TelnetCom, KeepsModemStateLineErrorsAndSuspend)
{
    telnet_com t;
    telnet_com_start(&t);
    EXPECT_EQ(t.modem_seen, 0);
    feed(&t, {IAC, SB, 44, 107, 0x30, IAC, SE});
    EXPECT_EQ(t.modem_seen, 1);
    EXPECT_EQ(t.modem_state, 0x30);
    feed(&t, {IAC, SB, 44, 107, 0x22, IAC, SE});  // CTS dropped
    EXPECT_EQ(t.modem_state, 0x22);
    // Line states add up their error bits until taken; data-ready and the
    // transmitter bits are not errors.
    feed(&t, {IAC, SB, 44, 106, 0x61, IAC, SE, IAC, SB, 44, 106, 0x04, IAC, SE,
              IAC, SB, 44, 106, 0x0A, IAC, SE});
    EXPECT_EQ(t.line_errors, com_line_parity | com_line_framing | com_line_overrun);
    feed(&t, {IAC, SB, 44, 108, IAC, SE});
    EXPECT_EQ(t.suspended, 1);
    feed(&t, {IAC, SB, 44, 109, IAC, SE});
    EXPECT_EQ(t.suspended, 0);
    EXPECT_EQ(t.replied, 0);
}

TEST(TelnetCom, AnOverlongSubnegotiationIsCutNotOverrun)
{
    telnet_com t;
    telnet_com_start(&t);
    bytes in = {IAC, SB, 44, 100};
    for (int i = 0; i < 3 * telnet_sb_max; ++i)
        in.push_back('s');
    in.insert(in.end(), {IAC, SE, 'd'});
    EXPECT_EQ(feed(&t, in), (bytes{'d'}));
    EXPECT_EQ(t.sb_len, telnet_sb_max);
}

TEST(TelnetCom, EscapesWithoutSplittingADoubledIac)
{
    const uint8_t in[] = {'a', 0xFF, 'b', 0xFF};
    uint8_t out[8];
    int16_t written = 0;
    EXPECT_EQ(telnet_escape(in, 4, out, sizeof out, &written), 4);
    EXPECT_EQ(bytes(out, out + written), (bytes{'a', 0xFF, 0xFF, 'b', 0xFF, 0xFF}));
    EXPECT_EQ(telnet_escape(in, 4, out, 2, &written), 1);  // 0xFF 0xFF does not fit after 'a'
    EXPECT_EQ(written, 1);
    EXPECT_EQ(telnet_escape(in, 4, out, 5, &written), 3);
    EXPECT_EQ(written, 4);
}

TEST(TelnetCom, BuildsComPortCommands)
{
    uint8_t out[32];
    int16_t n = telnet_com_command_u32(com_set_baudrate, 9600, out, sizeof out);
    EXPECT_EQ(bytes(out, out + n), (bytes{IAC, SB, 44, 1, 0x00, 0x00, 0x25, 0x80, IAC, SE}));
    n = telnet_com_command_u32(com_set_baudrate, 0x0000FFFF, out, sizeof out);
    EXPECT_EQ(bytes(out, out + n),
              (bytes{IAC, SB, 44, 1, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, IAC, SE}));
    n = telnet_com_command_byte(com_set_control, com_control_rts_off, out, sizeof out);
    EXPECT_EQ(bytes(out, out + n), (bytes{IAC, SB, 44, 5, 12, IAC, SE}));
    EXPECT_EQ(telnet_com_command_byte(com_set_control, 1, out, 6), 0) << "no room, nothing written";
}

TEST(TelnetCom, FormatOfTheLineControlByte)
{
    struct row {
        uint8_t lcr;
        uint8_t datasize, parity, stopsize;
    };
    const row rows[] = {
        {0x07, 8, com_parity_none, com_stop_2},   {0x03, 8, com_parity_none, com_stop_1},
        {0x1E, 7, com_parity_even, com_stop_2},   {0x0B, 8, com_parity_odd, com_stop_1},
        {0x2B, 8, com_parity_mark, com_stop_1},   {0x3B, 8, com_parity_space, com_stop_1},
        {0x04, 5, com_parity_none, com_stop_1_5}, {0xC7, 8, com_parity_none, com_stop_2},
    };
    for (const row& r : rows) {
        telnet_com_format f = telnet_com_format_from_lcr(r.lcr);
        EXPECT_EQ(f.datasize, r.datasize) << std::hex << int(r.lcr);
        EXPECT_EQ(f.parity, r.parity) << std::hex << int(r.lcr);
        EXPECT_EQ(f.stopsize, r.stopsize) << std::hex << int(r.lcr);
    }
}

}  // namespace
