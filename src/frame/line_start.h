// Line start-up and the mode banner.
//
// Validates the speed, chooses the driver and the seconds timer by the
// machine, opens the channel and, the first time, writes the banner.
#pragma once

#include <stdint.h>

// Opens the line (first 1: with the banner; 0: quietly, after the caller's
// line_close). Returns only when the line is open; every failure ends the
// process with code 1.
void line_start(int16_t first);
