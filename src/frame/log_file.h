// The log file's raw writer, shared by the reporting functions.
//
// log_open, log_close, log_flush and log_name are declared in report.h.
#pragma once

#include <stdint.h>

// Writes len bytes to the log when it is open (LF stored as CR LF); nothing
// otherwise. Called by report.
void log_write(const char* text, uint16_t len);

// Returns the name of the open log without its directory, or "" when none
// is open. Called by the check on names a peer chooses.
const char* log_file_base(void);
