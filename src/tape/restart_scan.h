// The restart scanner: the machine state in force at a block of a part
// program, worked out from the blocks before it.
//
// A restart from the middle of a program must first bring the controller
// into the state the program had built up there. The scanner is fed the
// program as it goes to the controller, one block (one line) at a time,
// and keeps the modal groups, the tool, the spindle, the coolant, the feed
// and the position in one plain record. It knows a fixed set of words and
// codes; anything else that could change the state, and anything whose
// effect depends on what the controller holds (macro variables and
// conditions, sub-programs in its memory, coordinate shifts), makes it
// refuse: a restart it cannot make safe is not made.
//
// Numbers are read as fixed point in 1/10000 of the unit (a number without
// a decimal point is whole units, as calculator-type input reads it); codes
// are kept as ten times their number (G54.1 is 541). Every value keeps the
// line of the top-level file that set it, for the preamble's comments.
//
//   restart_state_clear   the state of a program before its first block
//   restart_state_apply   one block that runs before the restart block
//   restart_state_check   the restart block itself: can a restart begin here
//   restart_refusal_text  the reason of a refusal, for the operator
#pragma once

#include <stdint.h>

enum {
    RESTART_SCALE = 10000,   // fixed-point units of an axis value
    RESTART_WORD_MAX = 15,   // longest F, S or T word kept as written
    RESTART_DETAIL_MAX = 15  // longest word named by a refusal
};

// A modal value and the line that set it; code -1: never set.
struct restart_modal {
    int16_t code;
    int32_t line;
};

// A word kept as the program wrote it ("F300.", "S1200", "T0101"); empty:
// never given.
struct restart_word {
    char text[RESTART_WORD_MAX + 1];
    int32_t line;
};

// The modal groups the preamble restores, in the order it writes them.
enum restart_group {
    GROUP_UNITS,         // G20 G21
    GROUP_PLANE,         // G17 G18 G19
    GROUP_COMPENSATION,  // G40 (G41 G42 refuse)
    GROUP_FEED_MODE,     // G93 G94 G95
    GROUP_WORK,          // G54..G59, G54.1, G59.1..G59.3 (with P in work_p)
    GROUP_PATH,          // G61 G64
    GROUP_RETURN,        // G98 G99
    GROUP_SPINDLE_MODE,  // G96 G97
    GROUP_LENGTH,        // G43 G44 G49 (with H in length_h)
    GROUP_DISTANCE,      // G90 G91
    GROUP_MOTION,        // G00 G01 G02 G03 G80 and the canned cycles
    GROUP_COUNT
};

enum { AXIS_X, AXIS_Y, AXIS_Z, AXIS_COUNT };

// Why a restart is not made (0: it can be).
enum restart_refusal {
    REFUSE_NONE,
    REFUSE_UNREADABLE,      // a word korta cannot read
    REFUSE_UNKNOWN_CODE,    // a G or M code, or an address, it does not know
    REFUSE_MACRO,           // macro variables, expressions, conditions, jumps
    REFUSE_MEMORY_CALL,     // M98: a sub-program from the controller's memory
    REFUSE_SUB_END,         // M99 in the program sent
    REFUSE_OTHER_PROGRAM,   // an O number after the first line
    REFUSE_BLOCK_DELETE,    // "/" before the block: it may or may not have run
    REFUSE_ENDED,           // M02 or M30 before the block
    REFUSE_CYCLE,           // the block repeats a canned cycle
    REFUSE_COMPENSATION,    // G41 or G42 in force at the block
    REFUSE_INCREMENTAL,     // an incremental block without a known start
    REFUSE_NO_MOTION_MODE,  // axis words where no motion mode is in force
    REFUSE_ARC_MODE,        // the block is an arc that relies on G02 or G03 before it
    REFUSE_NO_CLEARANCE,    // no rapid move before the block gives a safe height
    REFUSE_NOT_FOUND,       // the block asked for is not in the program
    REFUSE_NOT_UNIQUE       // the N number occurs more than once
};

struct restart_state {
    restart_modal group[GROUP_COUNT];
    int16_t work_p;         // P of G54.1 P or G54 P; 0: none
    int16_t length_h;       // H of G43 or G44
    restart_word selected;  // the last T word
    restart_word tool;      // the T word in force when M06 last ran
    int16_t tool_changed;   // 1 once M06 ran
    restart_word speed;     // the last S word
    restart_modal spindle;  // 30 (M03), 40 (M04) or 50 (M05)
    int16_t mist, flood;    // M07 and M08 on (1) or off (0)
    int32_t coolant_line;   // -1: coolant never set
    restart_word feed;      // the last F word
    int32_t position[AXIS_COUNT];
    int32_t position_line[AXIS_COUNT];
    int32_t position_frame[AXIS_COUNT];  // the work offset each is known in
    uint8_t known;                       // bit per axis: its position is known
    int32_t clearance;                   // the highest Z of a rapid move
    int32_t clearance_line;
    int32_t clearance_frame;
    int16_t clearance_known;
    int32_t cycle_r;  // R of the canned cycle in force
    int16_t cycle_r_known;
    int32_t ended_line;  // the line of M02 or M30; -1: none
    int32_t blocks;      // blocks with words applied so far
    int16_t refusal;     // restart_refusal
    int32_t refusal_line;
    char refusal_detail[RESTART_DETAIL_MAX + 1];
};

// The work offset a position is known in: ten times the G number times
// 1000, plus its P (G55: 550000, G54.1 P2: 541002); -1 when the program had
// set none.
int32_t restart_frame(const restart_state* s);

// Sets s to the state before the program's first block. No result.
void restart_state_clear(restart_state* s);

// Applies the block (its text up to LF or NUL) of top-level line line to
// s. Returns 0, or -1 when the block makes a later restart unsafe (the
// refusal is in s). Called by the restart for each block before the
// restart block.
int16_t restart_state_apply(restart_state* s, const char* block, int32_t line);

// Checks that a restart can begin at block, the state before it being s.
// Returns 0, or -1 with the refusal set in s.
int16_t restart_state_check(restart_state* s, const char* block, int32_t line);

// Sets the refusal of s (detail: the word it names, may be null). Returns
// -1.
int16_t restart_refuse(restart_state* s, int16_t refusal, int32_t line, const char* detail);

// Returns the operator's text of a refusal code ("MACRO STATEMENT").
const char* restart_refusal_text(int16_t refusal);
