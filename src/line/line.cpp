// The line operation table and the helpers built on it.
#include "line/line.h"

#include "frame/console.h"
#include "frame/report.h"
#include "frame/run_config.h"

// Holds the operation table that a driver's open fills, and builds drain, block transfer and error
// reporting on it. The helpers work on run_config.channel, so a driver must be installed before
// they are called.
line_operations line_ops;
int16_t line_gone;

void line_drain(void)
{
    while (line_rx_count(run_config.channel) != 0)
        line_getc(run_config.channel);
}

void line_write(const uint8_t* data, uint16_t len)
{
    for (uint16_t i = 0; i < len; ++i) {
        while (line_putc(run_config.channel, data[i]) == -1)
            console_poll();
    }
}

void line_read(uint8_t* buf, uint16_t len)
{
    // The caller must know that len bytes are waiting: a -1 from an empty ring would be stored as
    // 255.
    for (uint16_t i = 0; i < len; ++i)
        buf[i] = static_cast<uint8_t>(line_getc(run_config.channel));
}

namespace {

struct line_error_text {
    const char* screen;
    const char* log;
};

// Ordered by status code, since line_error_report indexes with code - 1: framing, code 3, takes
// entry 2.
const line_error_text line_error_texts[] = {
    {"\n\033[31m parity error !!\033[m\n", "\n parity error !!\n"},
    {"\n\033[31m over run error !!\033[m\n", "\n over run error !!\n"},
    {"\n\033[31m framing error !!\033[m\n", "\n framing error !!\n"},
    {"\n\033[31m buffer overflow !!\033[m\n", "\n buffer overflow !!\n"},
    {"\n\033[31m DSR(DR) not ready !!\033[m\n", "\n DSR(DR) not ready !!\n"},
};

}  // namespace

int16_t line_error_report(int16_t quiet)
{
    int16_t code = line_status(run_config.channel);
    if (code < LINE_PARITY || code > LINE_DSR_OFF)
        return 0;
    if (quiet == 0)
        report(line_error_texts[code - 1].screen, line_error_texts[code - 1].log);
    return code;
}
