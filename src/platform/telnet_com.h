// The client side of Telnet with the Com Port Control Option (RFC 854 and
// RFC 2217), as a serial device server speaks it: a codec over bytes, with
// no sockets and no clock, so that it is the same on every host.
//
// Incoming bytes go through telnet_com_in one at a time: a data byte comes
// back as 0..255 (a doubled 0xFF as one 0xFF), anything of the protocol as
// -1 after it has been taken in. The options korta wants (binary both
// ways, suppress-go-ahead, the com port option) are agreed, every other
// one refused, each answer queued in `answer` for the caller to send. The
// com port's replies and notifications land in the record: the values the
// server confirmed for the settings korta asked for, the modem lines, the
// line errors, and whether the server has suspended korta's sending.
// Outgoing data is escaped with telnet_escape; a com port command is built
// with telnet_com_command.
#pragma once

#include <stdint.h>

// Telnet's bytes and the options the codec knows.
const uint8_t telnet_iac = 255;
const uint8_t telnet_dont = 254;
const uint8_t telnet_do = 253;
const uint8_t telnet_wont = 252;
const uint8_t telnet_will = 251;
const uint8_t telnet_sb = 250;
const uint8_t telnet_se = 240;
const uint8_t telnet_opt_binary = 0;
const uint8_t telnet_opt_sga = 3;
const uint8_t telnet_opt_com_port = 44;

// The com port commands a client sends; the server answers each with the
// command plus 100.
enum telnet_com_cmd : uint8_t {
    com_signature = 0,
    com_set_baudrate = 1,
    com_set_datasize = 2,
    com_set_parity = 3,
    com_set_stopsize = 4,
    com_set_control = 5,
    com_notify_linestate = 6,
    com_notify_modemstate = 7,
    com_flow_suspend = 8,
    com_flow_resume = 9,
    com_set_linestate_mask = 10,
    com_set_modemstate_mask = 11,
    com_purge_data = 12,
    com_cmd_count = 13
};
const uint8_t com_server_offset = 100;

// Values of the commands.
const uint8_t com_parity_none = 1, com_parity_odd = 2, com_parity_even = 3, com_parity_mark = 4,
              com_parity_space = 5;
const uint8_t com_stop_1 = 1, com_stop_2 = 2, com_stop_1_5 = 3;
const uint8_t com_control_no_flow = 1, com_control_dtr_on = 8, com_control_dtr_off = 9,
              com_control_rts_on = 11, com_control_rts_off = 12;
// Modem state bits (NOTIFY-MODEMSTATE) and line state bits (NOTIFY-LINESTATE).
const uint8_t com_modem_cd = 0x80, com_modem_dsr = 0x20, com_modem_cts = 0x10;
const uint8_t com_line_overrun = 0x02, com_line_parity = 0x04, com_line_framing = 0x08;

const int16_t telnet_answer_max = 64;
const int16_t telnet_sb_max = 32;

struct telnet_com {
    // ---- what the server told ----
    int16_t com_port;          // 0 not answered, 1 agreed (DO), -1 refused (DONT)
    uint16_t replied;          // bit n: the reply to command n has come
    uint32_t reply[com_cmd_count];  // the value of each reply (a baud rate: 32 bits)
    int16_t modem_seen;        // a modem state has come
    uint8_t modem_state;       // the last one
    uint8_t line_errors;       // line state error bits since the caller last took them
    int16_t suspended;         // the server asks korta to stop sending
    // ---- negotiation answers to send, oldest first ----
    uint8_t answer[telnet_answer_max];
    int16_t answer_len;
    // ---- the decoder ----
    uint8_t state;
    uint8_t verb;               // the WILL/WONT/DO/DONT awaiting its option
    uint8_t sb[telnet_sb_max];  // a subnegotiation, its option first
    int16_t sb_len;
    uint8_t we_will;            // bit per known option: korta said WILL
    uint8_t we_do;              // bit per known option: korta said DO
};

// Resets the record for a new connection and queues korta's opening
// offers: WILL and DO binary and suppress-go-ahead, WILL com port.
void telnet_com_start(telnet_com* t);

// Takes one byte from the server. Returns it as data (0..255) or -1 when
// it belonged to the protocol.
int16_t telnet_com_in(telnet_com* t, uint8_t byte);

// Writes bytes into out with each 0xFF doubled, as far as room allows.
// Returns the bytes of in consumed; *written is set to the bytes of out
// used. A 0xFF is never split from its double.
int16_t telnet_escape(const uint8_t* in, int16_t len, uint8_t* out, int16_t room,
                      int16_t* written);

// Writes the com port command cmd with value (len bytes, escaped) as one
// subnegotiation into out. Returns its length, or 0 when room is too small.
int16_t telnet_com_command(uint8_t cmd, const uint8_t* value, int16_t len, uint8_t* out,
                           int16_t room);

// The same for a one-byte value, and for a 32-bit value sent high byte
// first (SET-BAUDRATE).
int16_t telnet_com_command_byte(uint8_t cmd, uint8_t value, uint8_t* out, int16_t room);
int16_t telnet_com_command_u32(uint8_t cmd, uint32_t value, uint8_t* out, int16_t room);

// The com port values for an 8250 line control byte: data size 5..8,
// parity, stop size.
struct telnet_com_format {
    uint8_t datasize;
    uint8_t parity;
    uint8_t stopsize;
};
telnet_com_format telnet_com_format_from_lcr(uint8_t lcr);
