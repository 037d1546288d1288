// The waits of the POSIX host, driven by events and deadlines.
//
// Every wait of the host (the keyboard poll's idle, the pause, the second's
// sleep, a console command running) blocks in one epoll wait until the
// first of: a key (the keyboard poll only), input on the open line, a
// signal, the time the line's sender is needed (the keyboard poll only), or
// the earliest time named through plat_line_wake_in_us since the last wait
// (a refusal, a seconds timer's deadline); a second at most. While it waits
// the line stays serviced: input is read into the receive ring as far as
// the ring has room, so the ring's stop and release rules hold; a full ring
// is not watched (unless flow codes must still be seen, which are read and
// the rest counted as lost), so input that no one takes does not spin.
// Each wait first readies the line (service_at_ns): what its sender held
// back is written before the host sleeps.
#pragma once

#include <stdint.h>

// The open line as the waits see it.
struct posix_idle_line {
    int fd;                       // the device's descriptor
    int16_t (*has_room)(void);    // 1 when the line's input is to be watched now
    void (*service)(void);        // reads what the ring has room for
    void (*quiet)(void);          // a wait that watched the line saw no input
    // Writes what the sender held back, and returns when the line next
    // needs the sender (a time past: now), or 0 when it does not.
    int64_t (*service_at_ns)(void);
};

// Names the open line for the waits (null: none). Called by the host serial
// back end at open, close and when the device goes away.
void posix_idle_set_line(const posix_idle_line* line);

// Waits until deadline_ns (CLOCK_MONOTONIC), a signal or input on the line
// (which is serviced), taking no key. Called around a console command.
void posix_idle_wait_until(int64_t deadline_ns);

// Ends the current wait at once. Async-signal-safe: called by the signal
// handlers of the host.
void posix_idle_wake(void);

// The monotonic clock of the waits, in nanoseconds.
int64_t posix_idle_now_ns(void);
