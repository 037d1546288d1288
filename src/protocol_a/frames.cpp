// Protocol A frames: building, checking, writing and reading them.
#include "protocol_a/frames.h"

#include <string.h>

#include "frame/console.h"
#include "frame/report.h"
#include "frame/run_config.h"
#include "line/line.h"
#include "tape/tape_codes.h"

namespace {

struct token_entry {
    int16_t code;
    char letters[4];
    bool recognised;  // the reader reports it; the others it calls 99
};

const token_entry token_table[] = {
    {TOKEN_SYN, "SYN", true}, {TOKEN_RDY, "RDY", true}, {TOKEN_RST, "RST", true},
    {TOKEN_ALM, "ALM", true}, {TOKEN_SAT, "SAT", true}, {TOKEN_GTD, "GTD", true},
    {TOKEN_RTY, "RTY", true}, {TOKEN_DAT, "DAT", true}, {TOKEN_SET, "SET", false},
    {TOKEN_EOD, "EOD", true}, {TOKEN_WAT, "WAT", true}, {TOKEN_RTD, "RTD", true},
    {TOKEN_ARS, "ARS", false},
};

const int16_t token_count = sizeof token_table / sizeof token_table[0];

// Built here by the writers; collected here by the reader (one spare byte
// for the two late bytes a timeout at the last position may bring).
uint8_t send_buffer[FRAME_SIZE];
uint8_t collect_buffer[FRAME_SIZE + 1];

const char* letters_of(int16_t token)
{
    for (int16_t i = 0; i < token_count; ++i) {
        if (token_table[i].code == token)
            return token_table[i].letters;
    }
    return "---";
}

int16_t token_at(const uint8_t* letters)
{
    for (int16_t i = 0; i < token_count; ++i) {
        if (token_table[i].recognised && memcmp(letters, token_table[i].letters, 3) == 0)
            return token_table[i].code;
    }
    return TOKEN_NONE;
}

char hex_digit(uint8_t value) { return "0123456789ABCDEF"[value & 0x0F]; }

// Starts a frame for token; returns the position of its data field.
uint16_t frame_begin(int16_t token)
{
    send_buffer[0] = 0;
    send_buffer[1] = 0;
    memcpy(send_buffer + 2, letters_of(token), 3);
    return 5;
}

// Ends the frame at end (its data field done), stamps and writes it.
void frame_finish(uint16_t end)
{
    send_buffer[end] = FRAME_ETX;
    frame_check(send_buffer, FRAME_SIZE);
    line_write(send_buffer, end + 1);
}

// The code of one data byte of a DAT frame: its ISO code, except that no
// data byte may stand for a frame byte. ETX would end the frame there and
// 0xFF (DEL with its parity bit) ends the reader's collection like a
// timeout; these two, and the bytes that have no ISO code at all, go out
// as the ISO space, so the frame stays whole and keeps its length.
uint8_t data_code(uint8_t byte)
{
    int16_t code = iso_code(byte);
    if (code == FRAME_ETX || code == 0xFF)
        code = ISO_SPACE;
    return static_cast<uint8_t>(code);
}

bool has_data_field(int16_t token)
{
    return token == TOKEN_GTD || token == TOKEN_RTD || token == TOKEN_DAT || token == TOKEN_SAT;
}

// Collects one frame after its first byte; returns the bytes collected.
uint16_t collect_rest(void)
{
    uint16_t count = 1;
    while (count < FRAME_SIZE) {
        uint8_t byte = static_cast<uint8_t>(read_byte_timed(1));
        collect_buffer[count++] = byte;
        if (byte == FRAME_ETX || byte == 0xFF)
            break;
    }
    if (collect_buffer[count - 1] == 0xFF) {
        // A frame whose last one or two bytes come late is completed here.
        collect_buffer[count - 1] = static_cast<uint8_t>(read_byte_timed(1));
        collect_buffer[count] = static_cast<uint8_t>(read_byte_timed(1));
        ++count;
    }
    return count;
}

// Copies the data field of the collected frame into data; returns its length.
int16_t copy_data(char* data, uint16_t count)
{
    int16_t len = 0;
    for (uint16_t i = 5; i < count && len < FRAME_DATA_MAX; ++i) {
        if (collect_buffer[i] == FRAME_ETX)
            break;
        data[len++] = static_cast<char>(collect_buffer[i]);
    }
    data[len] = '\0';
    return len;
}

}  // namespace

int16_t read_byte_timed(int16_t limit)
{
    bool timer_started = false;
    for (;;) {
        if (line_rx_count(run_config.channel) > 0)
            return static_cast<int16_t>(line_getc(run_config.channel) & 0xFF);
        if (line_tx_busy(run_config.channel) == 0) {
            if (!timer_started) {
                run_config.elapsed_check(0);
                timer_started = true;
            } else if (run_config.elapsed_check(limit) != 0) {
                return -1;
            }
        }
        console_poll();
    }
}

int16_t frame_check(uint8_t* frame, uint16_t size)
{
    if (size > FRAME_SIZE)
        size = FRAME_SIZE;
    uint8_t sum = 0;
    bool etx_seen = false;
    for (uint16_t i = 2; i < size; ++i) {
        sum = static_cast<uint8_t>(sum + frame[i]);
        if (frame[i] == FRAME_ETX) {
            etx_seen = true;
            break;
        }
    }
    char high = hex_digit(static_cast<uint8_t>(sum >> 4));
    char low = hex_digit(sum);
    int16_t result = (etx_seen && frame[0] == high && frame[1] == low) ? 0 : -1;
    frame[0] = static_cast<uint8_t>(high);
    frame[1] = static_cast<uint8_t>(low);
    return result;
}

void frame_send(int16_t token, const char* text)
{
    uint16_t end = frame_begin(token);
    const uint16_t limit = 5 + FRAME_DATA_MAX;
    if (text == nullptr)
        text = "";
    if (token == TOKEN_GTD || token == TOKEN_RTD) {
        for (const char* p = text; *p != '\0' && end < limit; ++p)
            send_buffer[end++] = static_cast<uint8_t>(*p);
    } else if (token == TOKEN_DAT) {
        for (const char* p = text; *p != '\0' && end < limit; ++p) {
            if (*p != '\r')
                send_buffer[end++] = data_code(static_cast<uint8_t>(*p));
        }
    } else if (token == TOKEN_RTY) {
        send_buffer[end++] = '1';
    }
    if (run_config.monitor == 1)
        screen_printf("%c%c%c>", send_buffer[2], send_buffer[3], send_buffer[4]);
    frame_finish(end);
}

void frame_send_data(const char* data, int16_t len, int16_t* lines)
{
    uint16_t end = frame_begin(TOKEN_DAT);
    if (run_config.monitor == 1)
        screen_printf("DAT>");
    if (len < 0)
        len = 0;
    if (len > FRAME_DATA_MAX)
        len = FRAME_DATA_MAX;
    *lines = 0;
    for (int16_t i = 0; i < len; ++i) {
        uint8_t byte = static_cast<uint8_t>(data[i]);
        send_buffer[end++] = data_code(byte);
        if (byte == '\n')
            ++*lines;
    }
    if (run_config.monitor == 1)
        stdout_write(data, static_cast<uint16_t>(len));
    frame_finish(end);
}

void frame_read(int16_t* status, char* data, int16_t* len, int16_t* token)
{
    memset(collect_buffer, 0xFF, 5);
    while (line_rx_count(run_config.channel) == 0)
        console_poll();
    collect_buffer[0] = static_cast<uint8_t>(line_getc(run_config.channel));
    if (collect_buffer[0] == 0xFF) {
        // No frame: what follows stays in the ring for the next read.
        *status = FRAME_NONE;
        *token = TOKEN_NONE;
        return;
    }
    uint16_t count = collect_rest();
    *token = token_at(collect_buffer + 2);
    if (*token == TOKEN_NONE) {
        memset(collect_buffer + 2, '-', 3);
        if (count < 5)
            count = 5;
    }
    *len = has_data_field(*token) ? copy_data(data, count) : 0;
    if (*len == 0)
        data[0] = '\0';
    if (run_config.monitor == 1)
        screen_printf("%c%c%c<", collect_buffer[2], collect_buffer[3], collect_buffer[4]);
    *status = frame_check(collect_buffer, count);
}
