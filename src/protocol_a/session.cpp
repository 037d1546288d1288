// Pauses and line restarts of the protocol A sessions.
#include "protocol_a/session.h"

#include "frame/line_start.h"
#include "frame/run_config.h"
#include "line/line.h"
#include "platform/platform.h"

char session_data[FRAME_DATA_SIZE];

void session_wait(int16_t seconds)
{
    for (int16_t i = 0; i < seconds; ++i)
        plat_sleep_second();
}

void session_line_restart(void)
{
    line_close(run_config.channel, 0);
    line_start(0);
}
