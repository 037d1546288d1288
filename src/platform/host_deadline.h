// The deadline of a host's next wait, shared by the POSIX and the Windows
// waits: the earliest time named through plat_line_wake_in_us since the
// last wait (a refusal of the line, a seconds timer), and the earlier of two
// times where one may be none.
#pragma once

#include <stdint.h>

// Names a time the next wait must end by; the earliest since the last wait
// counts.
void host_deadline_name(int64_t at_ns);

// Takes the time named since the last wait, or fallback_ns when it is later
// or none was named: the deadline of this wait.
int64_t host_deadline_take(int64_t fallback_ns);

// Forgets the time named: a poll that does not wait.
void host_deadline_forget(void);

// The earlier of fallback_ns and at_ns (0: no such time).
int64_t host_deadline_earlier(int64_t fallback_ns, int64_t at_ns);
