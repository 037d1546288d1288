// Restarting a send from a block: the two walks and what the operator sees.
//
// Blocks are counted over the whole send: the first piece of text is the
// "%" line (with the name comment the expansion adds), the piece after it
// is the program's first line. The scan records the number of the restart
// block, a sum of its text and the first line when it is a title; the
// send walk finds them again by the same count.
#include "tape/restart.h"

#include <stdio.h>
#include <string.h>

#include "frame/counters.h"
#include "frame/report.h"
#include "frame/restart_prompt.h"
#include "frame/run_config.h"
#include "tape/protocol_b.h"
#include "tape/restart_preamble.h"
#include "tape/restart_scan.h"
#include "tape/restart_words.h"

restart_request restart_wanted;

namespace {

enum phase { PHASE_IDLE, PHASE_SCAN, PHASE_SKIP, PHASE_PASS, PHASE_FAILED };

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
    int32_t found_line;
    uint16_t found_sum;
    int32_t title_block;  // the first line sent again; -1: none
    int16_t shown_after;
    int16_t saved_monitor;
    const char* name;  // the top-level file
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

uint16_t block_sum(const char* block, const char* end)
{
    uint16_t sum = 0;
    for (const char* p = block; p < end; ++p)
        sum = static_cast<uint16_t>((sum << 1 | sum >> 15) + static_cast<uint8_t>(*p));
    return sum;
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
    walk.found_line = walk.line;
    walk.found_sum = block_sum(block, end);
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

int16_t scan_block(const char* block, const char* end, bool first_of_piece, int32_t piece)
{
    if (walk.found_block >= 0)
        return after_restart_block(block, end);
    if (piece == 1 && first_of_piece)
        take_first_line(block, end);
    if (is_target(block))
        return take_restart_block(block, end, head_piece);
    return restart_state_apply(&state, block, walk.line);
}

void start_walk(int16_t phase)
{
    walk.phase = phase;
    walk.pieces = 0;
    walk.blocks = 0;
    walk.raw_line = 0;
    walk.line = 0;
}

// The restart block has come in the send walk: the display counts from
// here, the preamble goes out, then the block. Returns 0, or -1 when
// an output failed.
int16_t begin_at_block(const char* block, int16_t (*out)(const char*))
{
    run_config.monitor = walk.saved_monitor;
    uint32_t done = progress_bytes > 0 ? static_cast<uint32_t>(progress_bytes) : 0u;
    int32_t left = done < progress_total ? static_cast<int32_t>(progress_total - done) : 1;
    progress_start(left);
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

// Sends text of the part before the restart block, with the echo of -o as
// the operator set it.
int16_t send_before(const char* text, int16_t (*out)(const char*))
{
    run_config.monitor = walk.saved_monitor;
    int16_t result = out(text);
    run_config.monitor = 2;
    return result;
}

// The send walk did not find what the scan found: nothing more goes out.
int16_t program_changed(void)
{
    restart_refuse(&state, REFUSE_CHANGED, walk.found_line, nullptr);
    show_refusal();
    run_config.monitor = walk.saved_monitor;
    walk.phase = PHASE_FAILED;
    return -1;
}

}  // namespace

int16_t restart_scan_text(const char* text, int16_t line_no)
{
    if (walk.phase != PHASE_SCAN)
        return 0;
    follow_line(line_no);
    int32_t piece = walk.pieces++;
    if (piece == 0) {
        keep_head(text);
        for (const char* b = text; *b != '\0'; b = block_end(b))
            ++walk.blocks;
        return 0;
    }
    bool first = true;
    for (const char* b = text; *b != '\0'; first = false) {
        const char* end = block_end(b);
        if (scan_block(b, end, first, piece) != 0)
            return -1;
        ++walk.blocks;
        b = end;
    }
    return 0;
}

int16_t restart_prepare(const char* name)
{
    restart_state_clear(&state);
    walk.found_block = -1;
    walk.title_block = -1;
    walk.shown_after = 0;
    head_piece = "";
    walk.name = name;
    start_walk(PHASE_SCAN);
    int16_t walked = expand_check(name);
    walk.phase = PHASE_IDLE;
    if (state.refusal == REFUSE_NONE && walk.found_block < 0) {
        if (walked != 0)
            return -1;
        char wanted[RESTART_DETAIL_MAX + 8];
        snprintf(wanted, sizeof wanted, restart_wanted.by == RESTART_BY_LINE ? "LINE %ld" : "N%ld",
                 static_cast<long>(restart_wanted.target));
        restart_refuse(&state, REFUSE_NOT_FOUND, 0, wanted);
    }
    if (state.refusal != REFUSE_NONE) {
        show_refusal();
        return -1;
    }
    restart_confirm(restart_wanted.confirmed);
    walk.saved_monitor = run_config.monitor;
    run_config.monitor = 2;
    start_walk(PHASE_SKIP);
    return 0;
}

int16_t restart_scanning(void)
{
    return walk.phase == PHASE_SCAN ? 1 : 0;
}

int16_t restart_sending(void)
{
    return walk.phase == PHASE_SKIP || walk.phase == PHASE_PASS || walk.phase == PHASE_FAILED ? 1
                                                                                              : 0;
}

int16_t restart_send_text(const char* text, int16_t (*out)(const char* text))
{
    if (walk.phase == PHASE_FAILED)
        return -1;
    if (walk.phase != PHASE_SKIP)
        return out(text);
    int32_t piece = walk.pieces++;
    for (const char* b = text; *b != '\0';) {
        const char* end = block_end(b);
        int32_t block = walk.blocks++;
        if (piece == 0) {
            b = end;
            continue;
        }
        if (block == walk.title_block) {
            size_t len = strlen(walk.title);
            if (static_cast<size_t>(end - b) != len || memcmp(b, walk.title, len) != 0)
                return program_changed();
            if (send_before(walk.title, out) != 0)
                return -1;
        }
        if (block == walk.found_block) {
            if (block_sum(b, end) != walk.found_sum)
                return program_changed();
            return begin_at_block(b, out);
        }
        b = end;
    }
    return piece == 0 ? send_before(text, out) : 0;
}

int16_t restart_end(void)
{
    int16_t result = walk.phase == PHASE_FAILED ? -1 : 0;
    if (walk.phase == PHASE_SKIP)
        result = program_changed();
    walk.phase = PHASE_IDLE;
    return result;
}

void restart_reset(void)
{
    restart_wanted = restart_request{RESTART_NONE, 0, 0};
    walk = restart_walk{};
    walk.phase = PHASE_IDLE;
    restart_state_clear(&state);
}
