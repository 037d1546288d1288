// Telnet with the Com Port Control Option, client side: the decoder, the
// option answers and the command encoder.
#include "platform/telnet_com.h"

#include <string.h>

namespace {

// Decodes a server's byte stream and encodes what goes back. telnet_com_start sets up the record;
// telnet_com_in then drives a state machine on it, one byte per call. It hands data bytes back,
// passes option verbs to negotiate, and collects a subnegotiation in sb until its end, when
// com_port_reply files the values in the record. Answers gather in the record through
// queue_answer. The escape, command and format functions use no record and depend only on their
// arguments.
enum decoder_state : uint8_t { st_data, st_iac, st_verb, st_sb, st_sb_iac };

// The options korta agrees to, each with its bit in we_will and we_do.
uint8_t known_bit(uint8_t option)
{
    switch (option) {
    case telnet_opt_binary:
        return 0x01;
    case telnet_opt_sga:
        return 0x02;
    case telnet_opt_com_port:
        return 0x04;
    default:
        return 0;
    }
}

void queue_answer(telnet_com* t, uint8_t verb, uint8_t option)
{
    // An answer goes in whole or not at all: 21 of them fill 63 of the 64 bytes, and the next is
    // dropped.
    if (t->answer_len + 3 > telnet_answer_max)
        return;  // a server that floods the negotiation gets no more answers
    t->answer[t->answer_len++] = telnet_iac;
    t->answer[t->answer_len++] = verb;
    t->answer[t->answer_len++] = option;
}

// Answers a server's WILL, WONT, DO or DONT: the known options are agreed
// once, others refused; a refusal of something korta had on is
// acknowledged once.
void negotiate(telnet_com* t, uint8_t verb, uint8_t option)
{
    const uint8_t bit = known_bit(option);
    switch (verb) {
    case telnet_do:
        // Noted apart from the bits: telnet_com_start has already set the we_will bit, so the
        // server's agreement queues no answer but must still be recorded.
        if (option == telnet_opt_com_port)
            t->com_port = 1;
        if (bit == 0)
            queue_answer(t, telnet_wont, option);
        else if ((t->we_will & bit) == 0) {
            // The bit changes along with the answer, so a repeated DO meets silence and the two
            // ends cannot answer each other forever.
            t->we_will = static_cast<uint8_t>(t->we_will | bit);
            queue_answer(t, telnet_will, option);
        }
        break;
    case telnet_dont:
        if (option == telnet_opt_com_port)
            t->com_port = -1;
        if ((t->we_will & bit) != 0) {
            t->we_will = static_cast<uint8_t>(t->we_will & ~bit);
            queue_answer(t, telnet_wont, option);
        }
        break;
    case telnet_will:
        if (bit == 0 || option == telnet_opt_com_port)
            queue_answer(t, telnet_dont, option);
        else if ((t->we_do & bit) == 0) {
            t->we_do = static_cast<uint8_t>(t->we_do | bit);
            queue_answer(t, telnet_do, option);
        }
        break;
    default:  // WONT
        if ((t->we_do & bit) != 0) {
            t->we_do = static_cast<uint8_t>(t->we_do & ~bit);
            queue_answer(t, telnet_dont, option);
        }
        break;
    }
}

// Takes in a whole subnegotiation of the com port option from the server.
void com_port_reply(telnet_com* t)
{
    // Example: sb holding 44, 101, 0, 0, 37, 128 is the reply to command 1 with v = 37 * 256 + 128
    // = 9600. A command byte below 100 is not a server's and is ignored.
    if (t->sb_len < 2 || t->sb[0] != telnet_opt_com_port || t->sb[1] < com_server_offset)
        return;
    const uint8_t cmd = static_cast<uint8_t>(t->sb[1] - com_server_offset);
    const uint8_t* value = t->sb + 2;
    const int16_t len = static_cast<int16_t>(t->sb_len - 2);
    // Keeps cmd inside reply and its bit inside the 16 of replied.
    if (cmd >= com_cmd_count)
        return;
    uint32_t v = 0;
    for (int16_t i = 0; i < len && i < 4; ++i)
        v = (v << 8) | value[i];
    switch (cmd) {
    case com_notify_modemstate:
        if (len >= 1) {
            t->modem_state = value[0];
            t->modem_seen = 1;
        }
        return;
    case com_notify_linestate:
        if (len >= 1)
            t->line_errors = static_cast<uint8_t>(
                t->line_errors | (value[0] & (com_line_overrun | com_line_parity | com_line_framing)));
        return;
    case com_flow_suspend:
        t->suspended = 1;
        return;
    case com_flow_resume:
        t->suspended = 0;
        return;
    default:
        t->reply[cmd] = v;
        t->replied = static_cast<uint16_t>(t->replied | (1u << cmd));
        return;
    }
}

}  // namespace

void telnet_com_start(telnet_com* t)
{
    memset(t, 0, sizeof *t);
    // Set before any answer comes, as the offers are queued just below; the server's DO or WILL
    // then needs no second answer.
    t->we_will = 0x07;  // binary, suppress-go-ahead, com port
    t->we_do = 0x03;    // binary, suppress-go-ahead
    queue_answer(t, telnet_will, telnet_opt_binary);
    queue_answer(t, telnet_do, telnet_opt_binary);
    queue_answer(t, telnet_will, telnet_opt_sga);
    queue_answer(t, telnet_do, telnet_opt_sga);
    queue_answer(t, telnet_will, telnet_opt_com_port);
}

int16_t telnet_com_in(telnet_com* t, uint8_t byte)
{
    switch (t->state) {
    case st_data:
        if (byte == telnet_iac) {
            t->state = st_iac;
            return -1;
        }
        return byte;
    case st_iac:
        // A command of two bytes ends here; the branches below move on only for a verb or a
        // subnegotiation.
        t->state = st_data;
        if (byte == telnet_iac)
            return telnet_iac;
        if (byte >= telnet_will) {  // WILL, WONT, DO, DONT
            t->verb = byte;
            t->state = st_verb;
        } else if (byte == telnet_sb) {
            t->sb_len = 0;
            t->state = st_sb;
        }
        return -1;  // other commands (NOP, GA, DM ...) carry nothing for a client
    case st_verb:
        t->state = st_data;
        negotiate(t, t->verb, byte);
        return -1;
    case st_sb:
        // Bytes past telnet_sb_max are dropped but the state stays, so an overlong subnegotiation
        // is still followed to its end and does not leak into the data.
        if (byte == telnet_iac)
            t->state = st_sb_iac;
        else if (t->sb_len < telnet_sb_max)
            t->sb[t->sb_len++] = byte;
        return -1;
    default:  // st_sb_iac
        if (byte == telnet_se) {
            t->state = st_data;
            com_port_reply(t);
        } else {
            // Only SE ends it; a doubled 0xFF is stored as one, and any other byte after 0xFF is
            // dropped.
            t->state = st_sb;
            if (byte == telnet_iac && t->sb_len < telnet_sb_max)
                t->sb[t->sb_len++] = telnet_iac;
        }
        return -1;
    }
}

int16_t telnet_escape(const uint8_t* in, int16_t len, uint8_t* out, int16_t room,
                      int16_t* written)
{
    int16_t used = 0;
    int16_t taken = 0;
    while (taken < len) {
        // Room is checked for the pair together: 0x41 0xFF with room 2 writes one byte and returns
        // 1, leaving the 0xFF for the next call.
        const int16_t need = in[taken] == telnet_iac ? 2 : 1;
        if (used + need > room)
            break;
        out[used++] = in[taken];
        if (need == 2)
            out[used++] = telnet_iac;
        ++taken;
    }
    *written = used;
    return taken;
}

int16_t telnet_com_command(uint8_t cmd, const uint8_t* value, int16_t len, uint8_t* out,
                           int16_t room)
{
    uint8_t frame[4 + 2 * 4 + 2];
    if (len > 4)
        return 0;
    int16_t n = 0;
    frame[n++] = telnet_iac;
    frame[n++] = telnet_sb;
    frame[n++] = telnet_opt_com_port;
    frame[n++] = cmd;
    int16_t escaped = 0;
    // The room is 14 - 4 - 2 = 8 bytes, just enough for four doubled values, so nothing is cut off
    // and the two closing bytes fit.
    telnet_escape(value, len, frame + n, static_cast<int16_t>(sizeof frame - n - 2), &escaped);
    n = static_cast<int16_t>(n + escaped);
    frame[n++] = telnet_iac;
    frame[n++] = telnet_se;
    // Built in frame first, so out is untouched when the whole does not fit.
    if (n > room)
        return 0;
    memcpy(out, frame, static_cast<size_t>(n));
    return n;
}

int16_t telnet_com_command_byte(uint8_t cmd, uint8_t value, uint8_t* out, int16_t room)
{
    return telnet_com_command(cmd, &value, 1, out, room);
}

int16_t telnet_com_command_u32(uint8_t cmd, uint32_t value, uint8_t* out, int16_t room)
{
    const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return telnet_com_command(cmd, bytes, 4, out, room);
}

telnet_com_format telnet_com_format_from_lcr(uint8_t lcr)
{
    // Example: 0x1B gives 8 data bits, one stop bit and even parity; 0x04 gives 5 data bits and
    // com_stop_1_5.
    telnet_com_format f{};
    f.datasize = static_cast<uint8_t>(5 + (lcr & 0x03));
    f.stopsize = (lcr & 0x04) == 0 ? com_stop_1 : (lcr & 0x03) == 0 ? com_stop_1_5 : com_stop_2;
    if ((lcr & 0x08) == 0)
        f.parity = com_parity_none;
    else if (lcr & 0x20)  // stick parity: mark with odd, space with even
        f.parity = (lcr & 0x10) ? com_parity_space : com_parity_mark;
    else
        f.parity = (lcr & 0x10) ? com_parity_even : com_parity_odd;
    return f;
}
