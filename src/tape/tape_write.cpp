// The tape output writer.
//
// Each character goes out in the run's tape code, retried until the line
// takes it; every refusal polls the console and checks the line for errors.
// The codes the line took are counted, those of a buffer broken off by a
// line error or a device that went away too. After the buffer, whatever
// the controller sent meanwhile is taken: a start-of-program character from
// it means the controller has broken off.
#include "tape/tape_write.h"

#include "frame/console.h"
#include "frame/counters.h"
#include "frame/report.h"
#include "frame/run_config.h"
#include "line/line.h"
#include "platform/platform.h"
#include "tape/tape_codes.h"

namespace {

constexpr int16_t SYN_ISO = 0x96;
constexpr int16_t ISO_CR = 0x8D;

int32_t codes_put;  // by the buffer in hand

// Puts one code on the line. Returns 0, or -1 after a line error was
// reported while the code waited, or at once once the device has gone: the
// sender then shows what went out before the console poll ends the run.
int16_t put_code(int16_t code)
{
    while (line_putc(run_config.channel, static_cast<uint8_t>(code)) == -1) {
        if (line_gone != 0)
            return -1;
        console_poll();
        if (line_error_report(0) != 0)
            return -1;
    }
    ++codes_put;
    return 0;
}

// Puts one character of text in the run's tape code. A byte with bit 7 set
// has no ISO code and goes out as the ISO space, as EIA sends its space.
int16_t put_character(uint8_t c)
{
    switch (run_config.tape_code) {
    case TAPE_CODE_NONE:
    case TAPE_ISO:
        if (c == '\n' && run_config.crlf == 1 &&
            (put_code(ISO_SPACE) != 0 || put_code(ISO_CR) != 0))
            return -1;
        return put_code(iso_code(c));
    case TAPE_EIA:
        return put_code(eia_encode(c));
    default:
        if (c == '\n' && run_config.crlf == 1 && (put_code(' ') != 0 || put_code('\r') != 0))
            return -1;
        return put_code(c);
    }
}

bool is_break_code(int16_t b)
{
    return b == START_ASCII || b == START_ISO || b == START_EIA || b == SYN_ISO;
}

void discard_input(void)
{
    while (line_getc(run_config.channel) != -1) {
    }
}

// Takes what the controller sent during the buffer. Returns -1 when it held
// a break code, else 0; the bytes taken are dropped either way.
int16_t break_test(void)
{
    if (line_rx_count(run_config.channel) == 0) {
        console_poll();
        return 0;
    }
    bool broken = false;
    for (int16_t b = line_getc(run_config.channel); b != -1; b = line_getc(run_config.channel))
        broken = broken || is_break_code(b);
    if (!broken) {
        console_poll();
        return 0;
    }
    report("\033[31mBREAK CODE DEFINE \033[m\n", "BREAK CODE DEFINE \n");
    discard_input();
    plat_sleep_second();
    discard_input();
    return -1;
}

} // namespace

int16_t tape_write(const char* data, int16_t count)
{
    codes_put = 0;
    for (int16_t i = 0; i < count; ++i) {
        if (put_character(static_cast<uint8_t>(data[i])) != 0 || line_gone != 0) {
            show_progress(codes_put);
            return -1;
        }
        if (run_config.monitor == 1)
            stdout_write(&data[i], 1);
        else
            console_poll();
    }
    show_progress(codes_put);
    return break_test();
}
