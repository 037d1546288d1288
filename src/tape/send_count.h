// What a send of a file will count: the total its percentage display runs
// against, in the units the counters count, the bytes put on the line.
#pragma once

#include <stdint.h>

// Returns the bytes that text of the given length with line_ends LF goes
// out as: one each, and with -f on a tape in ISO or ASCII two more for the
// blank and CR before each LF.
int32_t send_count_of(int32_t text_bytes, int32_t line_ends);

// Returns what a send of the text of handle from its start goes out as
// (send_count_of its bytes and line ends). Lines are read into buf (size
// bytes) as the sender reads them. The file is back at its start
// afterwards. Returns -1 when a read failed or the file cannot go back.
int32_t text_send_count(int16_t handle, char* buf, int16_t size);
