// The clocks of a POSIX host: the time of day, the one-second sleep and the
// monotonic milliseconds.
#include <errno.h>
#include <time.h>

#include "platform/platform.h"

void plat_time_of_day(int16_t* hour, int16_t* minute, int16_t* second)
{
    time_t now = time(nullptr);
    struct tm local;
    // When the conversion fails, the caller gets 00:00:00 instead of the unset fields of local.
    if (localtime_r(&now, &local) == nullptr) {
        *hour = *minute = *second = 0;
        return;
    }
    *hour = static_cast<int16_t>(local.tm_hour);
    *minute = static_cast<int16_t>(local.tm_min);
    *second = static_cast<int16_t>(local.tm_sec);
}

void plat_sleep_second(void)
{
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += 1;
    // The deadline is absolute, so a sleep cut short by a signal resumes towards the same instant
    // and the second grows no longer.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

uint32_t plat_monotonic_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Unsigned arithmetic wraps modulo 2^32, about every 49.7 days; unsigned differences stay
    // right across it.
    return static_cast<uint32_t>(now.tv_sec) * 1000u + static_cast<uint32_t>(now.tv_nsec / 1000000);
}
