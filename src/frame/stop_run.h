// The endings shared by the console poll and the stop prompt.
#pragma once

#include <stdint.h>

// Reports the STOP lines with the time stamp and leaves through clean_exit
// with code. Called by the stop prompt and the console poll.
[[noreturn]] void stop_run(int16_t code);

// Ends the run with code 2 (after the STOP lines) once the host has asked it
// to end; returns otherwise. Called by every loop that waits for a key.
void stop_if_host_asked(void);
