// The clocks of a POSIX host: the time of day, the one-second sleep and the
// monotonic milliseconds.
#include <time.h>

#include "platform/platform.h"
#include "platform/posix/posix_idle.h"

void plat_time_of_day(int16_t* hour, int16_t* minute, int16_t* second)
{
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) {
        *hour = *minute = *second = 0;
        return;
    }
    *hour = static_cast<int16_t>(local.tm_hour);
    *minute = static_cast<int16_t>(local.tm_min);
    *second = static_cast<int16_t>(local.tm_sec);
}

// The line stays serviced meanwhile (posix_idle.h).
void plat_sleep_second(void)
{
    const int64_t until = posix_idle_now_ns() + 1000000000;
    while (posix_idle_now_ns() < until)
        posix_idle_wait_until(until);
}

uint32_t plat_monotonic_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_sec) * 1000u + static_cast<uint32_t>(now.tv_nsec / 1000000);
}
