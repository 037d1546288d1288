// Restarting a send from a block: after a broken tool, the program is sent
// again from a block in its middle, with the state it relies on restored.
//
// A restart takes two walks over the program as the sub-program expansion
// sends it (calls expanded, macro substitutions applied). The scan walk
// (restart_prepare, during the expansion's check) feeds every block to the
// restart scanner up to the restart block, shows the operator what will be
// sent and asks before anything goes out. The send walk then lets through
// the "%" line, the program's first line when it names the program, the
// preamble, and the program from the restart block to its end, and drops
// the rest; the percentage display counts from the restart block. Both
// walks number the blocks the same way, and the restart block must read
// the same in both.
//
// The expansion hands each piece of text it would send to
// restart_scan_text while it checks, and to restart_send_text while it
// sends; nothing else of the expansion knows of the restart.
//
//   restart_wanted      the block asked for, from the command line
//   restart_prepare     the scan walk, the display and the question
//   restart_scanning    whether the scan walk is under way
//   restart_scan_text   a piece of text of the scan walk
//   restart_sending     whether the send walk is under way
//   restart_send_text   a piece of text of the send walk
//   restart_end         the end of the send
#pragma once

#include <stdint.h>

enum { RESTART_NONE = 0, RESTART_BY_NUMBER = 1, RESTART_BY_LINE = 2 };

// The restart the command line asks for: by the N number of a block
// (--from=N48210) or by a line of the top-level file (--from-line=48177),
// lines counted from 1 as the expansion's messages count them. confirmed:
// the question is answered yes beforehand (--confirm-restart).
struct restart_request {
    int16_t by;
    int32_t target;
    int16_t confirmed;
};
extern restart_request restart_wanted;

// Walks the program name as the send will, works out the state at the
// restart block, shows the text the restart will send and asks the
// operator. Returns 0 when the send may go (the send walk then restarts),
// -1 after the messages when it is refused; ends the run with code 2 when
// the operator says no. Called by the protocol B send before the leader.
int16_t restart_prepare(const char* name);

// Takes one piece of text (one or more blocks, each ended by LF) that the
// expansion's check would send, from top-level line line_no. Returns 0,
// or -1 when the walk may stop. Does nothing outside a restart's scan.
int16_t restart_scan_text(const char* text, int16_t line_no);

// Returns 1 while a restart's scan walk runs, else 0.
int16_t restart_scanning(void);

// Returns 1 while a restart's send walk runs, else 0.
int16_t restart_sending(void);

// Takes one piece of text of the send walk and hands what is to be sent
// to out (the expansion's output). Returns 0, or -1 when out failed or the
// program read differently from the scan.
int16_t restart_send_text(const char* text, int16_t (*out)(const char* text));

// Ends a restart's send walk, whatever became of it. Returns 0, or -1
// after the message when the send never came to the restart block (the
// program changed after the scan). Called by the protocol B send after
// the expansion.
int16_t restart_end(void);

// Forgets the request and every walk (for tests).
void restart_reset(void);
