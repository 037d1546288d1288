// Screen and log reporting.
//
// Every event is told twice: first on the screen (standard error), often in
// colour, then as a plain copy in the log file, which the message reaches
// at once (a crash loses no message the screen showed). The log copy never carries
// escape sequences; the screen copy keeps them only when the screen shows
// colour. Output meant for the operator alone goes through screen_printf.
//
//   report        both copies of one message
//   screen_printf the screen alone (prompts, progress, echo of keys, traces)
//   stdout_printf standard output (help texts, monitor echo)
//   time_stamp    " hh:mm:ss" in a static buffer
//   log_open / log_close / log_flush / log_sync
#pragma once

#include <stdint.h>

// Formats screen_fmt and writes it to the screen, then formats log_fmt with
// the same arguments and writes it to the log. No result.
void report(const char* screen_fmt, const char* log_fmt, ...);

// Formats and writes to the screen only.
void screen_printf(const char* fmt, ...);

// Writes len bytes to the screen only, escape sequences kept or dropped as
// the screen allows.
void screen_write(const char* text, uint16_t len);

// Formats and writes to standard output.
void stdout_printf(const char* fmt, ...);

// Writes len bytes of data to standard output (the monitor's echo): as they
// are to a file or a pipe, escaped as SHOWN_DATA on a terminal.
void stdout_write(const char* text, uint16_t len);

// Returns " hh:mm:ss" (nine characters) in a buffer the next call overwrites.
const char* time_stamp(void);

// Opens the log named after the program path (created anew, or appended to
// with -l), never through a link, or ends the process with code 1 after
// the screen message. Each message reaches the file as it is reported.
void log_open(const char* program_path);

// Puts the log on the disk and closes it. Called by the clean-up path and
// by failed line start-ups.
void log_close(void);

// Writes out what the log holds.
void log_flush(void);

// Has the system put the log on the disk (fsync). Called at the end of
// each transfer.
void log_sync(void);

// Builds the log's name from the program path into name (size bytes).
// Returns 0, or -1 when it does not fit.
int16_t log_name(const char* program_path, char* name, uint16_t size);
