// The restart question: the operator's yes before a restart sends its
// first byte, asked as the stop prompt asks.
#pragma once

#include <stdint.h>

// Asks "*** RESTART ? *** y/[n]" and returns on y; n or Enter ends the run
// with code 2 after the STOP lines, as the stop prompt's y does. With
// confirmed set the answer is given beforehand and only reported. Called
// by the restart before the first byte.
void restart_confirm(int16_t confirmed);
