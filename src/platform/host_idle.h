// The keyboard poll's idle of a host whose waits are driven by events and
// deadlines, shared by the POSIX and the Windows hosts: plat_kbd_poll,
// plat_line_activity, plat_line_wake_in_us and plat_pause.
//
// A poll after which nothing moved on the line waits, until the first of a
// key, input on the line, a signal, the time the line's sender is next
// needed, or the earliest time named through plat_line_wake_in_us since the
// last wait (a second at most where nothing was named); after line activity
// it only looks for a key, and that at most once a millisecond, since a
// transfer in full flow polls far more often. Every wait of the host first
// readies the line (host_idle_deadline), so that what its sender held back
// is written before the host sleeps.
//
// The host supplies the waits themselves:
//   host_idle_now_ns       its monotonic clock of the waits
//   host_idle_key_now      a key if one is waiting now, else -1
//   host_idle_wait_key     waits until a deadline for a key, the line or a
//                          signal, servicing the line; the key or -1
//   host_idle_wait         the same, taking no key
//   host_idle_sender_at    readies the open line for a wait and returns when
//                          its sender is next needed (0: not, or no line)
#pragma once

#include <stdint.h>

// A wait with nothing named still ends after this: a loop that starts a
// timer names its deadline only at its next look.
const int64_t host_idle_cap_ns = 1000000000;

// The deadline of a wait that is to end by latest_ns: the earliest time
// named since the last wait, and for a keyboard poll also the time the
// line's sender is next needed. Readies the line for the wait.
int64_t host_idle_deadline(int64_t latest_ns, bool poll);

int64_t host_idle_now_ns(void);
int16_t host_idle_key_now(void);
int16_t host_idle_wait_key(int64_t deadline_ns);
void host_idle_wait(int64_t deadline_ns);
int64_t host_idle_sender_at(void);
