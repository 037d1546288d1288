// The waits of the Windows host, driven by events and deadlines, as the
// POSIX host's (posix_idle.h).
//
// Every wait of the host (the keyboard poll's idle, the pause, the second's
// sleep, a console command running) blocks in one WaitForMultipleObjects
// until the first of: a key (the keyboard poll only), an event of the open
// line's WaitCommEvent (a port whose driver has none, as wine's
// pseudo-terminals, is looked at each millisecond), a stop request, the
// time the line's sender is
// needed (the keyboard poll only), or the earliest time named through
// plat_line_wake_in_us since the last wait; a second at most. A deadline
// closer than the timer can wait for is met by giving the time slice away
// instead. While it waits the line stays serviced: input is read into the
// receive ring as far as the ring has room; a full ring is not watched
// (unless flow codes must still be seen), so input that no one takes does
// not spin. Each wait first readies the line (service_at_ns): what its
// sender held back is written before the host sleeps.
#pragma once

#include <stdint.h>
#include <windows.h>

// The open line as the waits see it.
struct win32_idle_line {
    HANDLE event;               // signalled by the port's WaitCommEvent; null: the driver has none
    int16_t (*has_room)(void);  // 1 when the line's input is to be watched now
    void (*service)(void);      // reads what the ring has room for, arms the event again
    // Writes what the sender held back, and returns when the line next
    // needs the sender (a time past: now), or 0 when it does not.
    int64_t (*service_at_ns)(void);
};

// Names the open line for the waits (null: none). Called by the host serial
// back end at open, close and when the port goes away.
void win32_idle_set_line(const win32_idle_line* line);

// Waits until deadline_ns (win32_now_ns), for the line (which is serviced)
// or for extra (a child process; may be null), taking no key.
void win32_idle_wait_until(int64_t deadline_ns, HANDLE extra);

// Ends the current wait at once. Called by the control handler's thread.
void win32_idle_wake(void);
