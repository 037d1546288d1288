// Reading one block of a part program into its words, for the restart.
//
// A block is read whole into a plain record before anything of it is
// applied: its G and M codes (ten times their number), the X, Y and Z
// words in fixed point, R, P, H, and the F, S and T words as written. A
// word the restart cannot follow is refused while reading (the refusal goes
// into the restart state), so that such a block changes nothing.
//
//   restart_read_block    a block into its words
//   restart_group_of      the modal group of a G code
//   restart_block_*       what a block read gives
//   restart_keep_word     an F, S or T word kept in the state
//   restart_block_number  the N number a block begins with
//   restart_block_is_title  a first line that names the program
#pragma once

#include <stdint.h>

#include "tape/restart_scan.h"

enum { RESTART_G_MAX = 8, RESTART_M_MAX = 4 };

// The G codes (ten times their number) that the restart's rules name.
enum {
    GCODE_RAPID = 0,
    GCODE_DWELL = 40,
    GCODE_EXACT_STOP = 90,
    GCODE_DATA = 100,
    GCODE_HOME = 280,
    GCODE_HOME2 = 300,
    GCODE_MACHINE = 530,
    GCODE_CANCEL_CYCLE = 800,
    GCODE_INCREMENTAL = 910,
    GCODE_RETURN_R = 990,
    GCODE_COMP_OFF = 400
};

// A word kept as a pointer into the block and its length.
struct restart_word_text {
    const char* at;
    int16_t len;
};

// One block read: its codes and the words the restart follows.
struct restart_block {
    int16_t g[RESTART_G_MAX];
    int16_t g_count;
    int16_t m[RESTART_M_MAX];
    int16_t m_count;
    int32_t axis[AXIS_COUNT];
    uint8_t axes;  // bit per axis word given
    int32_t r;
    int16_t has_r;
    int32_t p;
    int16_t has_p;
    int32_t h;
    int16_t has_h;
    int16_t has_o;
    int16_t block_delete;
    int16_t has_words;
    restart_word_text f, s, t;
};

// Reads block (its text up to LF or NUL) of top-level line line into b.
// Returns 0, or -1 with the refusal set in s.
int16_t restart_read_block(restart_state* s, const char* block, int32_t line, restart_block* b);

// Returns the modal group of the G code, -1 for a code of no group, -2 for
// a code the restart does not know.
int16_t restart_group_of(int16_t code);

// Returns true for the canned cycles G73, G74, G76 and G81 to G89.
bool restart_is_cycle(int16_t code);

// Returns true when b gives the G code.
bool restart_block_has_g(const restart_block& b, int16_t code);

// Returns true when b gives G00, G01, G02 or G03.
bool restart_block_moves(const restart_block& b);

// Returns the code of group that b gives, or -1. G80 beside a motion code
// leaves the motion code in force.
int16_t restart_block_group(const restart_block& b, int16_t group);

// Returns true when b's axis words belong to a G code that makes no motion
// of its own program coordinates (G04, G10, G28, G30, G53).
bool restart_block_axes_not_motion(const restart_block& b);

// Copies the word w (blanks left out, capitals) into keep with its line.
// Returns 0, or -1 when it is too long.
int16_t restart_keep_word(restart_word* keep, const restart_word_text& w, int32_t line);

// Returns the N number block begins with (blanks and "/" before it
// skipped), or -1 when it has none.
int32_t restart_block_number(const char* block);

// Returns 1 when block names the program (an O or ":" number) or holds
// nothing but comments, else 0: such a first line may be sent again.
int16_t restart_block_is_title(const char* block);
