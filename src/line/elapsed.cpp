// The seconds timer of a host without BIOS clocks: the monotonic clock.
#include "line/line.h"
#include "platform/platform.h"

namespace {
uint32_t timer_start_ms;
}

int16_t elapsed_check_host(int16_t n)
{
    uint32_t now = plat_monotonic_ms();
    if (n <= 0) {
        timer_start_ms = now;
        return 0;
    }
    return now - timer_start_ms >= static_cast<uint32_t>(n) * 1000u ? 1 : 0;
}
