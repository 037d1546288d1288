// Restarting a send from a block: the scan, what the operator sees, and the
// send.
//
// Blocks are counted over the whole program as the walk writes it: the
// first piece of text is the "%" line (with the name comment the expansion
// adds), the piece after it is the program's first line. The scan records
// the number of the restart block and the first line when it is a title;
// the send, reading the same text back from the snapshot, finds them again
// by the same count. The scan also counts what the restart will send, so
// that the percentage runs against it and ends at 100 % with the last byte.
#include "tape/restart.h"

#include <stdio.h>
#include <string.h>

#include "frame/counters.h"
#include "frame/report.h"
#include "frame/restart_prompt.h"
#include "tape/expand.h"
#include "tape/restart_preamble.h"
#include "tape/restart_scan.h"
#include "tape/restart_words.h"
#include "tape/send_count.h"

restart_request restart_wanted;

namespace {

enum phase { PHASE_IDLE, PHASE_SCAN, PHASE_SKIP, PHASE_PASS };

enum {
    TITLE_SIZE = 82,  // a first line sent again: 80 characters, LF, NUL
    SHOWN_AFTER = 4,  // blocks shown after the restart block
    SHOWN_WIDTH = 72  // characters of a program line shown
};

struct restart_walk {
    int16_t phase;
    int32_t pieces;       // pieces of text of this walk so far
    int32_t blocks;       // blocks of this walk so far
    uint16_t raw_line;    // the expansion's 16-bit line count, last seen
    int32_t line;         // the same, counted on past 32767
    int32_t found_block;  // the restart block's number; -1: not yet
    int32_t title_block;  // the first line sent again; -1: none
    int16_t shown_after;
    bool scan_over;      // the scan has seen all it needs, or refused
    int32_t sent_bytes;  // the text the restart will send ...
    int32_t sent_ends;   // ... and the LF in it
    const char* name;    // the top-level file
    char title[TITLE_SIZE];
};

restart_state state;
restart_walk walk;
char preamble_text[RESTART_LINE_SIZE];

// Where a block of a piece ends: after its LF, or at the NUL.
const char* block_end(const char* block)
{
    const char* lf = strchr(block, '\n');
    return lf != nullptr ? lf + 1 : block + strlen(block);
}

// Counts text (up to end) among what the restart will send.
void count_sent(const char* text, const char* end)
{
    walk.sent_bytes += static_cast<int32_t>(end - text);
    if (end > text && end[-1] == '\n')
        ++walk.sent_ends;
}

// Shows one line of program text (up to its LF) indented, on the screen and
// in the log.
void show_text_line(const char* text, const char* end)
{
    int len = static_cast<int>(end - text);
    if (len > 0 && text[len - 1] == '\n')
        --len;
    const char* more = len > SHOWN_WIDTH ? " ..." : "";
    if (len > SHOWN_WIDTH)
        len = SHOWN_WIDTH;
    report("  %.*s%s\n", "  %.*s%s\n", len, text, more);
}

void show_piece(const char* text)
{
    for (const char* b = text; *b != '\0'; b = block_end(b))
        show_text_line(b, block_end(b));
}

void show_refusal(void)
{
    const char* detail = state.refusal_detail;
    const char* open = detail[0] != '\0' ? " (" : "";
    const char* close = detail[0] != '\0' ? ")" : "";
    if (state.refusal_line > 0)
        report("\033[31mRESTART REFUSED: %s%s%s%s AT LINE %ld\033[m\n",
               "RESTART REFUSED: %s%s%s%s AT LINE %ld\n", restart_refusal_text(state.refusal), open,
               detail, close, static_cast<long>(state.refusal_line));
    else
        report("\033[31mRESTART REFUSED: %s%s%s%s\033[m\n", "RESTART REFUSED: %s%s%s%s\n",
               restart_refusal_text(state.refusal), open, detail, close);
}

// Shows the preamble of the state, one line after another.
void show_preamble(void)
{
    for (int16_t step = 0;; ++step) {
        int16_t got = restart_preamble_line(&state, step, preamble_text);
        if (got < 0)
            return;
        if (got == 0)
            show_text_line(preamble_text, preamble_text + strlen(preamble_text));
    }
}

bool is_target(const char* block)
{
    if (restart_wanted.by == RESTART_BY_LINE)
        return walk.line >= restart_wanted.target;
    return restart_block_number(block) == restart_wanted.target;
}

// The restart block has been found in the scan: its checks, then what the
// restart will send up to it. Returns 0, or -1 when it is refused.
int16_t take_restart_block(const char* block, const char* end, const char* head)
{
    walk.found_block = walk.blocks;
    if (walk.title_block == walk.found_block)
        walk.title_block = -1;
    if (restart_state_check(&state, block, walk.line) != 0)
        return -1;
    report("RESTART %s FROM LINE %ld:\n", "RESTART %s FROM LINE %ld:\n", walk.name,
           static_cast<long>(walk.line));
    show_piece(head);
    if (walk.title_block >= 0)
        show_piece(walk.title);
    show_preamble();
    show_text_line(block, end);
    return 0;
}

// The first block of the piece after the "%" line: kept when it is a title.
void take_first_line(const char* block, const char* end)
{
    size_t len = static_cast<size_t>(end - block);
    if (len + 1 > sizeof walk.title || restart_block_is_title(block) == 0)
        return;
    memcpy(walk.title, block, len);
    walk.title[len] = '\0';
    walk.title_block = walk.blocks;
}

// One block of the scan after the restart block. Returns -1 when the scan
// has seen all it needs.
int16_t after_restart_block(const char* block, const char* end)
{
    if (walk.shown_after < SHOWN_AFTER) {
        show_text_line(block, end);
        ++walk.shown_after;
    }
    if (restart_wanted.by == RESTART_BY_NUMBER) {
        if (restart_block_number(block) != restart_wanted.target)
            return 0;
        char number[RESTART_DETAIL_MAX + 8];
        snprintf(number, sizeof number, "N%ld", static_cast<long>(restart_wanted.target));
        return restart_refuse(&state, REFUSE_NOT_UNIQUE, walk.line, number);
    }
    return walk.shown_after < SHOWN_AFTER ? 0 : -1;
}

// The head piece, kept for the display until the restart block is found.
const char* head_piece = "";
char head_text[TITLE_SIZE];

void keep_head(const char* text)
{
    size_t len = strlen(text);
    if (len >= sizeof head_text)
        len = sizeof head_text - 1;
    memcpy(head_text, text, len);
    head_text[len] = '\0';
    head_piece = head_text;
}

// Advances the line count to the expansion's 16-bit count line_no.
void follow_line(int16_t line_no)
{
    uint16_t raw = static_cast<uint16_t>(line_no);
    walk.line += static_cast<uint16_t>(raw - walk.raw_line);
    walk.raw_line = raw;
}

// Returns true for the closing "%" line, the only line after the first
// that holds "%" (the walk refuses any other): no block of the program.
bool closes_program(const char* block, const char* end)
{
    for (const char* p = block; p < end; ++p) {
        if (*p == '%')
            return true;
    }
    return false;
}

// One block of the walk after the "%" line. The scan keeps to the blocks
// it needs; what the restart sends is counted from the restart block on.
void scan_block(const char* block, const char* end, bool first_of_piece, int32_t piece)
{
    if (!walk.scan_over && !closes_program(block, end)) {
        int16_t result;
        if (walk.found_block >= 0) {
            result = after_restart_block(block, end);
        } else {
            if (piece == 1 && first_of_piece)
                take_first_line(block, end);
            result = is_target(block) ? take_restart_block(block, end, head_piece)
                                      : restart_state_apply(&state, block, walk.line);
        }
        walk.scan_over = result != 0;
    }
    if (walk.found_block >= 0)
        count_sent(block, end);
}

void start_walk(int16_t phase)
{
    walk.phase = phase;
    walk.pieces = 0;
    walk.blocks = 0;
    walk.raw_line = 0;
    walk.line = 0;
}

// Counts the title and the preamble among what the restart will send.
void count_title_and_preamble(void)
{
    if (walk.title_block >= 0)
        count_sent(walk.title, walk.title + strlen(walk.title));
    for (int16_t step = 0;; ++step) {
        int16_t got = restart_preamble_line(&state, step, preamble_text);
        if (got < 0)
            return;
        if (got == 0)
            count_sent(preamble_text, preamble_text + strlen(preamble_text));
    }
}

// The restart block has come in the send: the preamble goes out, then the
// block. Returns 0, or -1 when an output failed.
int16_t begin_at_block(const char* block, int16_t (*out)(const char*))
{
    for (int16_t step = 0;; ++step) {
        int16_t got = restart_preamble_line(&state, step, preamble_text);
        if (got < 0)
            break;
        if (got == 0 && out(preamble_text) != 0)
            return -1;
    }
    walk.phase = PHASE_PASS;
    return out(block);
}

}  // namespace

void restart_scan_text(const char* text, int16_t line_no)
{
    if (walk.phase != PHASE_SCAN)
        return;
    follow_line(line_no);
    int32_t piece = walk.pieces++;
    if (piece == 0)
        keep_head(text);
    bool first = true;
    for (const char* b = text; *b != '\0'; first = false) {
        const char* end = block_end(b);
        if (piece == 0)
            count_sent(b, end);
        else
            scan_block(b, end, first, piece);
        ++walk.blocks;
        b = end;
    }
}

int16_t restart_prepare(const char* name)
{
    restart_state_clear(&state);
    walk = restart_walk{};
    walk.found_block = -1;
    walk.title_block = -1;
    head_piece = "";
    walk.name = name;
    start_walk(PHASE_SCAN);
    int16_t walked = expand_prepare(name, 0);
    walk.phase = PHASE_IDLE;
    if (walked == 0 && state.refusal == REFUSE_NONE && walk.found_block < 0) {
        char wanted[RESTART_DETAIL_MAX + 8];
        snprintf(wanted, sizeof wanted, restart_wanted.by == RESTART_BY_LINE ? "LINE %ld" : "N%ld",
                 static_cast<long>(restart_wanted.target));
        restart_refuse(&state, REFUSE_NOT_FOUND, 0, wanted);
    }
    if (state.refusal != REFUSE_NONE)
        show_refusal();
    if (walked != 0 || state.refusal != REFUSE_NONE) {
        expand_release();
        return -1;
    }
    restart_confirm(restart_wanted.confirmed);
    count_title_and_preamble();
    start_walk(PHASE_SKIP);
    return 0;
}

int16_t restart_send_text(const char* text, int16_t (*out)(const char* text))
{
    if (walk.phase != PHASE_SKIP)
        return out(text);
    int32_t piece = walk.pieces++;
    for (const char* b = text; *b != '\0'; b = block_end(b)) {
        int32_t block = walk.blocks++;
        if (block == walk.found_block)
            return begin_at_block(b, out);
        if (block == walk.title_block && out(walk.title) != 0)
            return -1;
    }
    if (piece != 0)
        return 0;
    // The "%" line: the display runs from here against what the restart sends.
    progress_start(send_count_of(walk.sent_bytes, walk.sent_ends));
    return out(text);
}

void restart_end(void)
{
    walk.phase = PHASE_IDLE;
}

void restart_reset(void)
{
    restart_wanted = restart_request{RESTART_NONE, 0, 0};
    walk = restart_walk{};
    walk.phase = PHASE_IDLE;
    restart_state_clear(&state);
}
