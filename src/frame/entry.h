// The program's entry and its one way out.
//
//   korta_main  reads the settings, opens the log and the line, sets the
//               traps, runs one transfer routine and ends through the
//               final wait
//   clean_exit  ends an open reception, closes the log and the line, puts
//               the traps back, exits
//   exit_status_fail  marks the run as failed so the orderly exit gives 1
#pragma once

#include <stdint.h>

// The process entry proper; never returns.
[[noreturn]] void korta_main(int argc, char** argv);

// Ends a reception still open, closes the log, closes the line (DTR and
// RTS drop), puts the traps back and ends the process. An orderly exit with code 0 after a failed
// transfer gives 1 instead. Called by the stop prompt.
[[noreturn]] void clean_exit(int16_t code);

// Remembers that a transfer of this run failed: the orderly exit (code 0)
// then ends the process with code 1. Called by the transfer routines.
void exit_status_fail(void);

// Returns 1 once exit_status_fail was called in this run.
int16_t exit_status_failed(void);

// Forgets a failure marked earlier (for tests).
void exit_status_reset(void);
