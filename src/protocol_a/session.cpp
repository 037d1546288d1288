// Pauses and line restarts of the protocol A sessions.
#include "protocol_a/session.h"

#include "frame/line_start.h"
#include "frame/report.h"
#include "frame/run_config.h"
#include "line/line.h"
#include "platform/platform.h"

char session_data[FRAME_DATA_SIZE];

void session_wait(int16_t seconds)
{
    // A count of zero or less returns without sleeping.
    for (int16_t i = 0; i < seconds; ++i)
        plat_sleep_second();
}

void session_line_restart(void)
{
    line_close(run_config.channel, 0);
    line_start(0);
}

void session_read(session_frame* frame)
{
    // Overwrites the previous frame's data, so a caller must have stored that first.
    frame_read(&frame->status, session_data, &frame->len, &frame->token);
}

int16_t session_strip_parity(int16_t len)
{
    int16_t lines = 0;
    for (int16_t i = 0; i < len; ++i) {
        // The mask comes before the comparison, so 0x8A becomes 0x0A and counts as a line feed.
        session_data[i] = static_cast<char>(session_data[i] & 0x7F);
        if (session_data[i] == '\n')
            ++lines;
    }
    // Echoed after the loop, so the monitor shows the stripped bytes.
    if (run_config.monitor == 1)
        stdout_write(session_data, static_cast<uint16_t>(len));
    return lines;
}
