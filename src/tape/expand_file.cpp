// Sub-program expansion: a part program sent line by line, with the files
// its call lines name sent in their place.
//
// The text of a file counts from its first "%" line to the next; a called
// file loses both "%" lines and gets a header instead: "N1001" and a name
// comment when called by N number, "O1001" (or "L1001" with -m) when
// called by O number. In a file called by N number the end codes M02, M30,
// M99 and the G68 lines are dropped. Each open file has a record in the
// chain; the records are static, so a level of recursion costs only a few
// words of stack.
#include <stdio.h>
#include <string.h>

#include "frame/console.h"
#include "frame/counters.h"
#include "frame/report.h"
#include "frame/run_config.h"
#include "platform/platform.h"
#include "protocol_a/protocol_a.h"
#include "tape/expand.h"
#include "tape/pending.h"
#include "tape/protocol_b.h"
#include "tape/tape_write.h"

namespace {

enum {
    FLAG_BY_O = 0x01,   // called by O number
    FLAG_PAIRS = 0x08,  // the call gave substitution pairs
    CHECK_BYTES = 16,   // the first bytes that must be plain ASCII
    A_BLOCK_LIMIT = 1024,
    A_BLOCK_MARGIN = 50,
    EMPTY_FILE_TOTAL = 100000
};

// One open file of the chain.
struct expand_level {
    char name[B_NAME_SIZE];
    char line[EXPAND_LINE_SIZE];
    macro_pairs call;  // the pairs of the call line being expanded
    int16_t handle;
    int16_t top;
    int16_t flags;
    const char* const* pairs;  // this file's substitutions, or null
};

expand_level chain[EXPAND_DEPTH_MAX + 1];
int16_t chain_len;

struct call_line {
    char* name;
    int16_t by_o;
};

int16_t expand_call(expand_level& level, const call_line& call);

// Sends text to the tape, or with -S into the pending block. Returns 0, or
// -1 when it was refused.
int16_t send_text(const char* text)
{
    if (run_config.a_server == 0)
        return tape_write(text, static_cast<int16_t>(strlen(text)));
    return pending_append(text);
}

// Sends a line of the program; with -S the block goes out once it is
// nearly full. Returns 0, or -1 when the output failed.
int16_t send_line(const char* line)
{
    if (send_text(line) != 0)
        return -1;
    if (run_config.a_server == 0)
        return 0;
    if (pending_len + static_cast<int16_t>(strlen(line)) + A_BLOCK_MARGIN < A_BLOCK_LIMIT)
        return 0;
    return send_pending_block();
}

bool followed_by(const char* letter, const char* digits)
{
    return letter != nullptr && strncmp(letter + 1, digits, 2) == 0;
}

uint16_t name_length(const char* name)
{
    uint16_t n = 0;
    while (name[n] != '\0' && n < B_NAME_SIZE)
        ++n;
    return n;
}

bool ends_name(char c)
{
    return c == '\0' || c == ' ' || c == ',' || c == '\n' || c == ')';
}

bool in_chain(const char* name)
{
    for (int16_t i = 0; i < chain_len; ++i) {
        if (strcmp(chain[i].name, name) == 0)
            return true;
    }
    return false;
}

// Finds the call of a line. Returns true and fills call when it is one.
bool find_call(char* line, call_line* call)
{
    char* amp = strchr(line, '&');
    if (amp == nullptr) {
        if (strncmp(line, "(C", 2) == 0 && (line[2] == ' ' || line[2] == ',')) {
            *call = call_line{line + 3, 0};
            return true;
        }
        if (strncmp(line, "(CC", 3) == 0 && (line[3] == ' ' || line[3] == ',')) {
            *call = call_line{line + 4, 1};
            return true;
        }
        return false;
    }
    if (amp[1] == '\0')
        return false;
    if (amp[1] == '&' || amp[1] == 'C')
        *call = call_line{amp[2] == '\0' ? amp + 2 : amp + 3, 1};
    else
        *call = call_line{amp + 2, 0};
    return true;
}

// The rules for the end codes of a called file. Returns true when the line
// is dropped; may replace the line by G68 (-m, called by O number).
bool drop_end_code(char* line, int16_t by_o)
{
    const char* m = strchr(line, 'M');
    if (by_o == 0) {
        if (m != nullptr)
            return followed_by(m, "02") || followed_by(m, "30") || followed_by(m, "99");
        return followed_by(strchr(line, 'G'), "68");
    }
    if (run_config.l_form == 1 && strchr(line, '(') == nullptr &&
        (followed_by(m, "99") || followed_by(m, "30")))
        strcpy(line, "G68\n");
    return false;
}

// ";" ends a block and "_" stands for a blank, outside comments.
void tape_punctuation(char* line)
{
    if (strchr(line, '(') != nullptr)
        return;
    for (char* p = line; *p != '\0'; ++p) {
        if (*p == ';')
            *p = '\n';
        else if (*p == '_')
            *p = ' ';
    }
}

void substitute_all(expand_level& level)
{
    const char* const* pairs = level.pairs;
    for (int16_t i = 0; i < SUBST_PAIRS_MAX && pairs[2 * i][0] != '\0'; ++i)
        substitute_word(level.line, EXPAND_LINE_SIZE, pairs[2 * i], pairs[2 * i + 1]);
}

// Treats one line of the program text. Returns 0, or -1 when the send
// must end.
int16_t treat_line(expand_level& level)
{
    call_line call;
    if (find_call(level.line, &call))
        return expand_call(level, call);
    if (level.top == 0 && drop_end_code(level.line, level.flags & FLAG_BY_O))
        return 0;
    if (run_config.comment_mode == 1 && level.line[0] == '(')
        return 0;
    if (level.pairs != nullptr)
        substitute_all(level);
    tape_punctuation(level.line);
    return send_line(level.line);
}

// The first "%" line of the top-level file: the file's first line is read
// again and, unless the program begins with a call, labelled with the
// file's name. Returns 0, or -1 when no line follows the "%" line.
int16_t top_first_line(expand_level& level)
{
    if (plat_file_gets(level.handle, level.line, EXPAND_LINE_SIZE) < 0 ||
        plat_file_rewind(level.handle) != 0) {
        report(" ERR-CLOSE %s %s\n", " ERR-CLOSE %s %s\n", level.name, time_stamp());
        return -1;
    }
    bool begins_with_call = strchr(level.line, '&') != nullptr || strncmp(level.line, "(C", 2) == 0;
    plat_file_gets(level.handle, level.line, EXPAND_LINE_SIZE);
    if (!begins_with_call && run_config.comment_mode == 0)
        snprintf(level.line, EXPAND_LINE_SIZE, "%%\n(%5s)\n", level.name);
    return 0;
}

// Checks that the file holds at least 16 bytes of plain ASCII at its
// start. Returns 0, or -1 after the message.
int16_t check_start(expand_level& level)
{
    int16_t got = plat_file_read(level.handle, level.line, CHECK_BYTES);
    if (got < CHECK_BYTES) {
        report(" NO_SIZE %s\n", " NO_SIZE %s\n", level.name);
        return -1;
    }
    for (int16_t i = 0; i < CHECK_BYTES; ++i) {
        if ((static_cast<uint8_t>(level.line[i]) & 0x80) != 0) {
            report(" ASC_ERR %s\n", " ASC_ERR %s\n", level.name);
            return -1;
        }
    }
    return plat_file_rewind(level.handle);
}

// The header of a called file: its number and its name in a comment.
// Returns 0, or -1 when it could not be sent.
int16_t send_header(expand_level& level, int16_t seq)
{
    const char* number = level.name[0] != '\0' && level.name[1] != '\0' ? level.name + 2 : "";
    if ((level.flags & FLAG_BY_O) == 0)
        snprintf(level.line, EXPAND_LINE_SIZE, "N%s \n(%5s-%03d)\n", number, level.name, seq);
    else
        snprintf(level.line, EXPAND_LINE_SIZE, run_config.l_form == 1 ? "L%s \n(%5s)\n" : "O%s \n(%5s)\n",
                 number, level.name);
    if (send_text(level.line) != 0)
        return -1;
    if (run_config.a_server == 0 || send_pending_block() == 0)
        return 0;
    stop_prompt(STOP_FATAL);
    return -1;
}

// The end of the top-level file: the closing "%" line, when there is one,
// and with -S the last block. Returns 0, or -1 when the output failed.
int16_t end_top(expand_level& level, bool closed)
{
    report("\r _END_ %s %s\n", " _END_ %s %s\n", level.name, time_stamp());
    if (closed && send_text(level.line) != 0)
        return -1;
    if (run_config.a_server == 0)
        return 0;
    return send_pending_block();
}

// Sends the open file of level. Returns 0, or -1 on any failure.
int16_t send_level(expand_level& level, int16_t seq)
{
    if (check_start(level) != 0)
        return -1;
    int32_t size = plat_file_size(level.name);
    progress_total = size > 0 ? static_cast<uint32_t>(size) : static_cast<uint32_t>(EMPTY_FILE_TOTAL);
    report("FILE %s : %ldByte\n", "FILE %s : %ldByte\n", level.name, static_cast<long>(size));
    progress_reset();
    if (level.top != 0) {
        pending_clear();
        report(" START %s %s\n", " START %s %s\n", level.name, time_stamp());
    } else {
        report(" OPEN_ %s %s\n", " OPEN_ %s %s\n", level.name, time_stamp());
    }
    if (level.top == 0 && run_config.comment_mode == 0 && send_header(level, seq) != 0)
        return -1;

    bool started = false;
    bool closed = false;
    while (plat_file_gets(level.handle, level.line, EXPAND_LINE_SIZE) >= 0) {
        if (strchr(level.line, '%') != nullptr) {
            closed = started;
            if (started)
                break;
            started = true;
            if (level.top == 0)
                continue;
            if (top_first_line(level) != 0)
                return -1;
        } else if (!started) {
            continue;
        }
        if (treat_line(level) != 0)
            return -1;
    }
    if (level.top != 0)
        return end_top(level, closed);
    report("\r CLOSE %s %s\n", " CLOSE %s %s\n", level.name, time_stamp());
    return 0;
}

// Expands the call of a call line, as many times as its arguments ask.
int16_t expand_call(expand_level& level, const call_line& call)
{
    char* name = call.name;
    int16_t flags = call.by_o != 0 ? FLAG_BY_O : 0;
    int16_t repeat = 1;
    const char* const* pairs = nullptr;
    char* end = name;
    while (*end != '\0' && *end != ' ' && *end != ',')
        ++end;
    if (*end != '\0' && strlen(end + 1) > 1) {
        flags |= FLAG_PAIRS;
        pairs = macro_expand(end + 1, &repeat, &level.call);
    }
    // The arguments lie beyond the name's end, so the name can be ended in place.
    end = name;
    while (!ends_name(*end))
        ++end;
    *end = '\0';

    for (int16_t i = 1; i <= repeat; ++i) {
        if (chain_len > EXPAND_DEPTH_MAX || in_chain(name)) {
            report(" ERR-LOOP%s %s\n", " ERR-LOOP%s %s\n", level.name, time_stamp());
            return -1;
        }
        if (expand_file(name, 0, flags, i, pairs) != 0)
            return -1;
    }
    return 0;
}

}  // namespace

int16_t expand_file(const char* name, int16_t top, int16_t flags, int16_t seq,
                    const char* const* pairs)
{
    expand_level& level = chain[chain_len];
    uint16_t len = name_length(name);
    level.handle = len < B_NAME_SIZE ? plat_file_open(name, PLAT_READ) : -1;
    if (level.handle < 0) {
        report(" NOFILE %s %s\n", " NOFILE %s %s\n", name, time_stamp());
        return -1;
    }
    memcpy(level.name, name, len + 1);
    level.top = top != 0 ? 1 : 0;
    level.flags = top != 0 ? 0 : flags;
    level.pairs = (level.flags & FLAG_PAIRS) != 0 ? pairs : nullptr;
    ++chain_len;
    int16_t result = send_level(level, seq);
    plat_file_close(level.handle);
    level.handle = -1;
    --chain_len;
    return result;
}

void expand_reset(void)
{
    while (chain_len > 0) {
        --chain_len;
        plat_file_close(chain[chain_len].handle);
        chain[chain_len].handle = -1;
    }
}
