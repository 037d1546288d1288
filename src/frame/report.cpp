// Screen, standard output and the log copy of every message.
//
// Messages are formatted into one static buffer (a longer message is cut at
// its size). Escape sequences "\033[...m" go to a stream only when it shows
// colour; the log never gets them. The monitor's echo of the line's data is
// escaped on a terminal (shown_text.h) and byte for byte elsewhere.
#include "frame/report.h"

#include <stdarg.h>
#include <stdio.h>

#include "frame/log_file.h"
#include "frame/shown_text.h"
#include "platform/platform.h"

namespace {

char message[512];
char time_text[10];

typedef void (*text_sink)(const char* text, uint16_t len);

uint16_t format_message(const char* fmt, va_list args)
{
    int written = vsnprintf(message, sizeof message, fmt, args);
    if (written < 0)
        return 0;
    return written >= static_cast<int>(sizeof message) ? sizeof message - 1
                                                       : static_cast<uint16_t>(written);
}

// Length of the colour sequence "\033[" digits/';' "m" at text, or 0.
uint16_t colour_sequence_len(const char* text, uint16_t len)
{
    if (len < 3 || text[0] != '\033' || text[1] != '[')
        return 0;
    for (uint16_t i = 2; i < len; ++i) {
        if (text[i] == 'm')
            return i + 1;
        if ((text[i] < '0' || text[i] > '9') && text[i] != ';')
            return 0;
    }
    return 0;
}

// Writes text to sink, leaving out colour sequences unless keep_colour.
void write_text(text_sink sink, const char* text, uint16_t len, int16_t keep_colour)
{
    if (keep_colour != 0) {
        sink(text, len);
        return;
    }
    uint16_t start = 0;
    for (uint16_t i = 0; i < len;) {
        uint16_t skip = colour_sequence_len(text + i, len - i);
        if (skip == 0) {
            ++i;
            continue;
        }
        if (i > start)
            sink(text + start, i - start);
        i += skip;
        start = i;
    }
    if (len > start)
        sink(text + start, len - start);
}

} // namespace

void report(const char* screen_fmt, const char* log_fmt, ...)
{
    va_list args;
    va_list log_args;
    va_start(args, log_fmt);
    va_copy(log_args, args);
    uint16_t len = format_message(screen_fmt, args);
    write_text(plat_screen_write, message, len, plat_screen_colour());
    len = format_message(log_fmt, log_args);
    write_text(log_write, message, len, 0);
    log_flush();
    va_end(log_args);
    va_end(args);
}

void screen_printf(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    uint16_t len = format_message(fmt, args);
    va_end(args);
    write_text(plat_screen_write, message, len, plat_screen_colour());
}

void screen_write(const char* text, uint16_t len)
{
    write_text(plat_screen_write, text, len, plat_screen_colour());
}

void stdout_printf(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    uint16_t len = format_message(fmt, args);
    va_end(args);
    write_text(plat_stdout_write, message, len, plat_stdout_colour());
}

void stdout_write(const char* text, uint16_t len)
{
    if (plat_stdout_terminal() == 0) {
        plat_stdout_write(text, len);
        return;
    }
    char shown[64];
    while (len > 0) {
        uint16_t taken = 0;
        uint16_t written = shown_text(text, len, SHOWN_DATA, shown, sizeof shown, &taken);
        plat_stdout_write(shown, written);
        text += taken;
        len = static_cast<uint16_t>(len - taken);
    }
}

const char* time_stamp(void)
{
    int16_t hour, minute, second;
    plat_time_of_day(&hour, &minute, &second);
    // The ranges keep the text at nine characters whatever the clock says.
    snprintf(time_text, sizeof time_text, " %02u:%02u:%02u", static_cast<uint16_t>(hour) % 24u,
             static_cast<uint16_t>(minute) % 60u, static_cast<uint16_t>(second) % 60u);
    return time_text;
}
