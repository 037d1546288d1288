// Start-up and the console modes of the POSIX host.
//
// The host keeps the keyboard in raw mode for the whole run (no echo, no
// line editing, no signals from the keys, so Ctrl-C and Ctrl-X arrive as
// bytes) and puts the terminal back on every way out: the process exit, a
// command run from the console, and a crash signal (which also puts back
// the serial device's settings).
#pragma once

// Sets up the streams, the keyboard and the signal handlers. Called once by
// main before korta_main.
void posix_host_start(void);

// Takes the terminal's mode, sets up the streams and enters raw mode.
// Called by posix_host_start.
void posix_console_start(void);

// Puts the terminal back in the mode it had at start-up / back in raw mode.
// Called around a command of the console and at the exit.
void posix_terminal_normal(void);
void posix_terminal_raw(void);

// Writes out what standard output still holds. Called before a command runs
// and at the exit.
void posix_stdout_flush(void);

// Names what a crash signal must put back besides the terminal (the serial
// device's settings); restore must be async-signal-safe. Called by the host
// serial back end when it opens a device.
void posix_at_fatal_signal(void (*restore)(void));
