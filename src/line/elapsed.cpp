// The seconds timer of a host without BIOS clocks: the monotonic clock.
#include "line/line.h"
#include "platform/platform.h"

namespace {
uint32_t timer_start_ms;
}

// A check that is not yet due names its deadline to the host's next wait,
// so that a wait blocks until then and the timer fires on time.
int16_t elapsed_check_host(int16_t n)
{
    uint32_t now = plat_monotonic_ms();
    if (n <= 0) {
        timer_start_ms = now;
        return 0;
    }
    uint32_t passed = now - timer_start_ms;
    uint32_t limit = static_cast<uint32_t>(n) * 1000u;
    if (passed >= limit)
        return 1;
    uint32_t left_ms = limit - passed;
    plat_line_wake_in_us((left_ms < 1000000u ? left_ms : 1000000u) * 1000u);
    return 0;
}
