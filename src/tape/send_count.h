// What a send of a file will count: the total its percentage display runs
// against, so that the display ends at 100 % whatever line ends the file
// has (the counters count each end of block twice, as a DOS file holds it).
#pragma once

#include <stdint.h>

// Returns the count of the text of handle from its start: each byte read
// and each LF once more. With program_only, only the lines from the first
// line that holds "%" to the next such line, both included (what a send
// with sub-program expansion reads of the file). Lines are read into buf
// (size bytes) as the sender reads them. The file is back at its start
// afterwards. Returns -1 when a read failed or the file cannot go back.
int32_t text_send_count(int16_t handle, char* buf, int16_t size, bool program_only);
