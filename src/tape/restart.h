// Restarting a send from a block: after a broken tool, the program is sent
// again from a block in its middle, with the state it relies on restored.
//
// A restart rides on the two steps of a send with expansion (tape/expand.h).
// While the walk writes the program as it will go out (calls expanded,
// macro substitutions applied) into the snapshot, restart_prepare has it
// hand every piece of text to restart_scan_text: the scanner follows the
// blocks up to the restart block, shows the operator what will be sent,
// and once the walk's checks have passed asks before anything goes out.
// The snapshot's send then hands every piece to restart_send_text, which
// lets through the "%" line, the program's first line when it names the
// program, the preamble, and the program from the restart block to its
// end, and drops the rest. Both see the same text, so they number the
// blocks alike. The percentage runs against what the restart sends.
//
//   restart_wanted      the block asked for, from the command line
//   restart_prepare     the walk with the scan, the display and the question
//   restart_scan_text   a piece of text the walk writes
//   restart_send_text   a piece of text the send puts out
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

// Prepares the send of the program name with expansion (expand_prepare)
// and scans it on the way, works out the state at the restart block, shows
// the text the restart will send and asks the operator. Returns 0 when the
// send may go (the snapshot prepared, the send to restart), -1 after the
// messages when the walk failed or the restart is refused (nothing is
// prepared then); ends the run with code 2 when the operator says no.
// Called by the protocol B send before the leader.
int16_t restart_prepare(const char* name);

// Takes one piece of text (one or more blocks, each ended by LF, or a part
// of a long line) that the walk writes, from top-level line line_no. Does
// nothing outside a restart's walk.
void restart_scan_text(const char* text, int16_t line_no);

// Takes one piece of text of the send and hands what is to be sent to out
// (the send's output); outside a restart's send, all of it. Returns 0, or
// -1 when out failed.
int16_t restart_send_text(const char* text, int16_t (*out)(const char* text));

// Ends a restart's send, whatever became of it. Called by the protocol B
// send after the snapshot's send.
void restart_end(void);

// Forgets the request and every walk (for tests).
void restart_reset(void);
