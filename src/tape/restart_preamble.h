// The restart preamble: the blocks that bring the controller into the
// state a restart block relies on, written from the scanner's state.
//
// The preamble is written one line at a time, in a safe order: units,
// plane, cutter compensation off, feed mode, work offset, path mode,
// canned-cycle return level, spindle speed mode; the tool with its tool
// change; spindle speed and direction; coolant; the feed rate; then the
// rapid moves to the position before the block (the tool first straight up
// to the clearance height with its length offset, then across in X and Y,
// then down in Z); last the distance mode and the motion mode of the block.
// Groups the program never set are left as the controller has them, as the
// program itself left them. Each line ends with a comment naming the line
// of the program its value comes from, "(FROM LINE 48177)", or
// "(RESTART)" for what the restart adds by itself. The lines hold only
// capitals, digits, blanks, ". - ( )": every tape code carries them.
//
//   restart_preamble_line  one line of the preamble, by its step
#pragma once

#include <stdint.h>

#include "tape/restart_scan.h"

enum { RESTART_LINE_SIZE = 96 };  // a preamble line, its LF and NUL

// Writes step (0, 1, 2, ...) of the preamble of state s into line (at least
// RESTART_LINE_SIZE bytes), ended by LF. Returns 0 when a line was
// written, 1 when the step writes nothing for this state, -1 after the
// last step. Called by the restart to show and to send the preamble.
int16_t restart_preamble_line(const restart_state* s, int16_t step, char* line);
