// The clocks of a Windows host: the time of day, the one-second sleep, the
// monotonic milliseconds and the nanoseconds of the performance counter.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/win32_host.h"
#include "platform/win32/win32_idle.h"

int64_t win32_now_ns(void)
{
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    // Seconds and the rest apart, so that the product cannot overflow.
    int64_t seconds = count.QuadPart / frequency.QuadPart;
    int64_t rest = count.QuadPart % frequency.QuadPart;
    return seconds * 1000000000 + rest * 1000000000 / frequency.QuadPart;
}

void plat_time_of_day(int16_t* hour, int16_t* minute, int16_t* second)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    *hour = static_cast<int16_t>(now.wHour);
    *minute = static_cast<int16_t>(now.wMinute);
    *second = static_cast<int16_t>(now.wSecond);
}

// The line stays serviced meanwhile (win32_idle.h).
void plat_sleep_second(void)
{
    const int64_t until = win32_now_ns() + 1000000000;
    while (win32_now_ns() < until)
        win32_idle_wait_until(until, nullptr);
}

uint32_t plat_monotonic_ms(void)
{
    return static_cast<uint32_t>(win32_now_ns() / 1000000);
}
