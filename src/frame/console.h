// The operator console and the stop prompt.
//
// Every waiting loop calls console_poll, which takes at most one key without
// waiting. Ctrl-X brings up the stop prompt; other keys build a command line
// that is run through the host's command interpreter on Enter. The same stop
// prompt, in other forms, ends every run.
//
//   console_poll   the keyboard poll of every waiting loop
//   stop_prompt    0 final wait, 1 fatal stop, 2 operator stop
//   replace_marker "$$" substitution
#pragma once

#include <stdint.h>

enum { STOP_FINAL = 0, STOP_FATAL = 1, STOP_OPERATOR = 2 };

// Takes at most one key and acts on it; may end the process through the
// stop prompt. Called by every waiting loop of the transfer code.
void console_poll(void);

// Ends the run with the line fault reported and exit code 1 once the line's
// device has gone away (line_gone), so that no wait on it lasts for ever.
// Called by console_poll and the final wait.
void stop_if_line_gone(void);

// Code 0: waits for the transmitter to empty and ends with code 0.
// Code 1: reports the STOP lines and ends with code 1.
// Code 2: the operator's prompt; returns unless the operator ends the run.
void stop_prompt(int16_t code);

// Replaces each "$$" in text by replacement, keeping at most size - 1 bytes
// and the NUL.
void replace_marker(char* text, uint16_t size, const char* replacement);

// Empties the command line and the remembered command (for tests).
void console_reset(void);
