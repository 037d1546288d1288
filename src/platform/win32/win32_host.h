// Start-up and the console modes of the Windows host.
//
// The host keeps the console's input in raw mode for the whole run (no
// echo, no line editing, no Ctrl-C processing, so Ctrl-C and Ctrl-X arrive
// as bytes), turns on virtual terminal sequences on the output where the
// console has them, and puts every mode and the output code page back on
// every way out: the process exit, a command run from the console, a
// Ctrl-Break, the window closing and a crash.
#pragma once

#include <stdint.h>

// Sets up the streams, the console and the control handler. Called once by
// main before korta_main.
void win32_host_start(void);

// Takes the console's modes, sets up the streams and enters raw mode.
// Called by win32_host_start.
void win32_console_start(void);

// Puts the console back in the modes (and code page) it had at start-up /
// back in raw mode. Called around a command of the console and at the exit;
// win32_console_normal may run on the control handler's thread.
void win32_console_normal(void);
void win32_console_raw(void);

// Writes out what standard output still holds. Called before a command
// runs and at the exit.
void win32_stdout_flush(void);

// The monotonic clock in nanoseconds (the performance counter).
int64_t win32_now_ns(void);

// Takes a key that is waiting, or returns -1.
int16_t win32_key_now(void);

// The handle that is signalled while keys may be waiting (the console's
// input, or the ring of a redirected input), or null when no key can come.
void* win32_key_event(void);

// Sets up the waits (win32_idle.h). Called by win32_host_start.
void win32_idle_start(void);
