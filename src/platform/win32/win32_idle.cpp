// The waits of the Windows host (win32_idle.h): those of the shared idle
// (host_idle.h), and the waits of the second's sleep and of a console
// command. Each waits for a key, the line's event, a stop request or the
// time the line or a timer named.
#include <windows.h>

#include "platform/host_idle.h"
#include "platform/platform.h"
#include "platform/win32/win32_host.h"
#include "platform/win32/win32_idle.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

const win32_idle_line* idle_line;
HANDLE wake_event;     // set by win32_idle_wake
HANDLE timer;
int64_t timer_step_ns;  // the shortest wait the timer makes, measured

// A port whose driver gives no events is looked at this often.
const int64_t look_interval_ns = 1000000;

// The shortest of three timer waits for 100 us: about half a millisecond
// for a high-resolution timer, a millisecond or more for others.
int64_t measured_timer_step(void)
{
    int64_t shortest = look_interval_ns;
    LARGE_INTEGER due;
    due.QuadPart = -1000;
    for (int i = 0; i < 3; ++i) {
        int64_t start = win32_now_ns();
        if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) ||
            WaitForSingleObject(timer, 100) != WAIT_OBJECT_0)
            return look_interval_ns;
        int64_t took = win32_now_ns() - start;
        if (took < shortest)
            shortest = took;
    }
    return shortest;
}

// Waits until deadline_ns for a key (when keys), the line, a stop request
// or extra, servicing the line. Returns true when a key may be waiting.
bool wait_events(int64_t deadline_ns, bool keys, HANDLE extra)
{
    const int64_t now = win32_now_ns();
    const bool line_watched = idle_line != nullptr && idle_line->has_room() != 0;
    // A port whose driver gives no events is looked at each millisecond,
    // or as often as the timer can wake.
    const bool line_polled = line_watched && idle_line->event == nullptr;
    bool poll_ends_wait = false;
    if (line_polled && deadline_ns > now + look_interval_ns) {
        deadline_ns = now + look_interval_ns;
        poll_ends_wait = true;
    }
    int64_t left = deadline_ns - now;
    if (left < timer_step_ns && !poll_ends_wait) {
        // The timer would wake too late (a character at 38400 bits/s is
        // 286 us): give the rest of the time slice away instead.
        SwitchToThread();
        if (line_polled)
            idle_line->service();
        return keys;
    }
    HANDLE handles[5];
    DWORD count = 0;
    DWORD key_index = MAXIMUM_WAIT_OBJECTS;
    DWORD line_index = MAXIMUM_WAIT_OBJECTS;
    if (HANDLE key_event = keys ? win32_key_event() : nullptr) {
        key_index = count;
        handles[count++] = key_event;
    }
    if (wake_event != nullptr)
        handles[count++] = wake_event;
    if (extra != nullptr)
        handles[count++] = extra;
    if (line_watched && !line_polled) {
        line_index = count;
        handles[count++] = idle_line->event;
    }
    // The timer is set a step early, so that it ends the wait in time (the
    // polls after it give the rest away); a look at the port needs no
    // such care.
    const int64_t early_ns = poll_ends_wait ? 0 : timer_step_ns;
    LARGE_INTEGER due;
    due.QuadPart = -((left > early_ns ? left - early_ns : 0) / 100 + 1);
    DWORD timeout_ms = static_cast<DWORD>(left / 1000000 + 1);
    if (timer != nullptr && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE))
        handles[count++] = timer;
    DWORD woke = WaitForMultipleObjects(count, handles, FALSE, timeout_ms);
    if (line_polled || woke == WAIT_OBJECT_0 + line_index)
        idle_line->service();
    return woke == WAIT_OBJECT_0 + key_index;
}

}  // namespace

void win32_idle_start(void)
{
    wake_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                   TIMER_ALL_ACCESS);
    if (timer == nullptr)
        timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    timer_step_ns = timer != nullptr ? measured_timer_step() : look_interval_ns;
}

void win32_idle_set_line(const win32_idle_line* line)
{
    idle_line = line;
}

void win32_idle_wait_until(int64_t deadline_ns, HANDLE extra)
{
    wait_events(host_idle_deadline(deadline_ns, false), false, extra);
}

void win32_idle_wake(void)
{
    if (wake_event != nullptr)
        SetEvent(wake_event);
}

int64_t host_idle_now_ns(void)
{
    return win32_now_ns();
}

int16_t host_idle_key_now(void)
{
    return win32_key_now();
}

// A key already waiting is taken without a wait; after one, the console's
// event says only that a key may be waiting.
int16_t host_idle_wait_key(int64_t deadline_ns)
{
    int16_t key = win32_key_now();
    if (key < 0 && wait_events(deadline_ns, true, nullptr))
        key = win32_key_now();
    return key;
}

void host_idle_wait(int64_t deadline_ns)
{
    wait_events(deadline_ns, false, nullptr);
}

int64_t host_idle_sender_at(void)
{
    return idle_line != nullptr ? idle_line->service_at_ns() : 0;
}
