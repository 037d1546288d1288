// Sub-program expansion: a part program sent line by line, with the files
// its call lines name sent in their place.
//
// The text of a file counts from its first "%" line to the next; a called
// file loses both "%" lines and gets a header instead: "N1001" and a name
// comment when called by N number, "O1001" (or "L1001" with -m) when
// called by O number. In a file called by N number the end codes M02, M30,
// M99 and the G68 lines are dropped. Each open file has a static record in
// the chain, and all share one line buffer: a level of recursion costs only
// a few words of stack and a few hundred bytes of static data.
//
// Before the first character goes out, the whole call tree is walked once
// without sending (checking): every file the send will call is opened and
// read by the same rules, so a send that would fail on a missing, short or
// non-ASCII file, a loop or a read error sends nothing. A failed call names
// the calling file and the line of the call.
#include <stdio.h>
#include <string.h>

#include "frame/console.h"
#include "frame/counters.h"
#include "frame/report.h"
#include "frame/run_config.h"
#include "platform/platform.h"
#include "protocol_a/local_name.h"
#include "protocol_a/protocol_a.h"
#include "tape/expand.h"
#include "tape/pending.h"
#include "tape/protocol_b.h"
#include "tape/send_count.h"
#include "tape/tape_write.h"

namespace {

enum {
    FLAG_BY_O = 0x01,   // called by O number
    FLAG_PAIRS = 0x08,  // the call gave substitution pairs
    CHECK_BYTES = 16,   // the first bytes that must be plain ASCII
    A_BLOCK_LIMIT = 1024,
    A_BLOCK_MARGIN = 50
};

// The result of a file that refused to be sent (it cannot be opened, fails
// its first test, holds no program or cannot be read, or its call loops):
// the call that named it reports where it stands.
enum { REFUSED = -2 };

// One open file of the chain. A caller fills the next record's name and
// pairs before the call; they stay for every repetition of the call.
struct expand_level {
    char name[B_NAME_SIZE];
    subst_pairs pairs;  // the substitutions given to this file
    progress_mark caller_progress;  // the caller's display, put back after this file
    int16_t handle;
    int16_t top;
    int16_t flags;
    int16_t line_no;  // lines read so far
};

expand_level chain[EXPAND_DEPTH_MAX + 1];
int16_t chain_len;
char program_line[EXPAND_LINE_SIZE];  // the line being treated, at any level
int16_t program_line_len;             // its length as read, NUL bytes included
bool program_line_blank;              // it held nothing but blank tape (NUL)
bool checking;                        // the walk before the send: reads everything, sends nothing

struct call_line {
    char* name;
    int16_t by_o;
};

int16_t expand_call(expand_level& level, const call_line& call);

// Sends text to the tape, or with -S into the pending block. Returns 0, or
// -1 when it was refused.
int16_t send_text(const char* text)
{
    if (checking)
        return 0;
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
    if (checking || run_config.a_server == 0)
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

void substitute_all(const expand_level& level)
{
    for (const char* from = level.pairs.text; *from != '\0'; from = pair_next(from))
        substitute_word(program_line, EXPAND_LINE_SIZE, from, pair_to(from));
}

// Treats one line of the program text. Returns 0, or -1 when the send
// must end.
int16_t treat_line(expand_level& level)
{
    call_line call;
    if (find_call(program_line, &call))
        return expand_call(level, call);
    if (level.top == 0 && drop_end_code(program_line, level.flags & FLAG_BY_O))
        return 0;
    if (run_config.comment_mode == 1 && program_line[0] == '(')
        return 0;
    if ((level.flags & FLAG_PAIRS) != 0)
        substitute_all(level);
    tape_punctuation(program_line);
    return send_line(program_line);
}

int16_t report_read_error(const char* name)
{
    report("\r ERR-READ %s %s\n", " ERR-READ %s %s\n", name, time_stamp());
    return REFUSED;
}

// Leaves out the NUL bytes of the line just read: they are blank tape, and
// as the end of the text they would cut the line, its end of block with it.
// A line of blank tape alone is no line at all.
void drop_blank_tape(void)
{
    char* to = program_line;
    for (int16_t i = 0; i < program_line_len; ++i) {
        if (program_line[i] != '\0')
            *to++ = program_line[i];
    }
    *to = '\0';
    program_line_blank = program_line[0] == '\0' || strcmp(program_line, "\n") == 0;
}

// Reads the next line of level into program_line. Returns false at the end
// of the file or when a read failed.
bool next_line(expand_level& level)
{
    program_line_len = plat_file_gets(level.handle, program_line, EXPAND_LINE_SIZE);
    if (program_line_len < 0)
        return false;
    program_line_blank = false;
    if (strlen(program_line) < static_cast<size_t>(program_line_len))
        drop_blank_tape();
    ++level.line_no;
    return true;
}

// Feeds the percentage display with the line just read, as the file's
// count (text_send_count) counts it.
void count_line_read(void)
{
    if (checking)
        return;
    bool ends_block = strchr(program_line, '\n') != nullptr;
    progress_read(static_cast<int16_t>(program_line_len + (ends_block ? 1 : 0)));
}

// The first "%" line of the top-level file, just read: the line after it
// is looked at and, unless the program begins with a call, the "%" line is
// labelled with the file's name. The file then stands again after the "%"
// line. Returns 0, -1 when no line follows the "%" line, or REFUSED when a
// read failed.
int16_t top_first_line(expand_level& level)
{
    int16_t percent_line = level.line_no;
    if (!next_line(level) || plat_file_rewind(level.handle) != 0) {
        if (plat_file_read_failed(level.handle) != 0)
            return report_read_error(level.name);
        report(" ERR-CLOSE %s %s\n", " ERR-CLOSE %s %s\n", level.name, time_stamp());
        return -1;
    }
    bool begins_with_call = strchr(program_line, '&') != nullptr || strncmp(program_line, "(C", 2) == 0;
    level.line_no = 0;
    while (level.line_no < percent_line) {
        if (!next_line(level))
            return report_read_error(level.name);
    }
    if (!begins_with_call && run_config.comment_mode == 0)
        snprintf(program_line, EXPAND_LINE_SIZE, "%%\n(%5s)\n", level.name);
    return 0;
}

// Checks that the file holds at least 16 bytes of plain ASCII at its
// start. Returns 0, or -1 after the message.
int16_t check_start(expand_level& level)
{
    int16_t got = plat_file_read(level.handle, program_line, CHECK_BYTES);
    if (plat_file_read_failed(level.handle) != 0)
        return report_read_error(level.name);
    if (got < CHECK_BYTES) {
        report(" NO_SIZE %s\n", " NO_SIZE %s\n", level.name);
        return REFUSED;
    }
    for (int16_t i = 0; i < CHECK_BYTES; ++i) {
        if ((static_cast<uint8_t>(program_line[i]) & 0x80) != 0) {
            report(" ASC_ERR %s\n", " ASC_ERR %s\n", level.name);
            return REFUSED;
        }
    }
    return plat_file_rewind(level.handle);
}

// The header of a called file: its number and its name in a comment.
// Returns 0, or -1 when it could not be sent.
int16_t send_header(expand_level& level, int16_t seq)
{
    if (checking)
        return 0;
    const char* number = level.name[0] != '\0' && level.name[1] != '\0' ? level.name + 2 : "";
    if ((level.flags & FLAG_BY_O) == 0)
        snprintf(program_line, EXPAND_LINE_SIZE, "N%s \n(%5s-%03d)\n", number, level.name, seq);
    else
        snprintf(program_line, EXPAND_LINE_SIZE, run_config.l_form == 1 ? "L%s \n(%5s)\n" : "O%s \n(%5s)\n",
                 number, level.name);
    if (send_text(program_line) != 0)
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
    if (checking)
        return 0;
    report("\r _END_ %s %s\n", " _END_ %s %s\n", level.name, time_stamp());
    if (closed && send_text(program_line) != 0)
        return -1;
    if (run_config.a_server == 0)
        return 0;
    return send_pending_block();
}

// The file's name, its size and the start of its percentage display.
// Returns 0, or REFUSED when it cannot be read.
int16_t announce(expand_level& level)
{
    int32_t count = text_send_count(level.handle, program_line, EXPAND_LINE_SIZE, true);
    if (count < 0)
        return report_read_error(level.name);
    report("FILE %s : %ldByte\n", "FILE %s : %ldByte\n", level.name,
           static_cast<long>(plat_file_size(level.name)));
    progress_start(count);
    if (level.top != 0) {
        pending_clear();
        report(" START %s %s\n", " START %s %s\n", level.name, time_stamp());
    } else {
        report(" OPEN_ %s %s\n", " OPEN_ %s %s\n", level.name, time_stamp());
    }
    return 0;
}

// Sends the open file of level. Returns 0, or -1 or REFUSED on a failure.
int16_t send_level(expand_level& level, int16_t seq)
{
    int16_t result = check_start(level);
    if (result == 0 && !checking)
        result = announce(level);
    if (result != 0)
        return result;
    if (level.top == 0 && run_config.comment_mode == 0 && send_header(level, seq) != 0)
        return -1;

    level.line_no = 0;
    bool started = false;
    bool closed = false;
    while (next_line(level)) {
        bool percent = strchr(program_line, '%') != nullptr;
        if (percent || started)
            count_line_read();
        if (program_line_blank)
            continue;
        if (percent) {
            closed = started;
            if (started)
                break;
            started = true;
            if (level.top == 0)
                continue;
            if ((result = top_first_line(level)) != 0)
                return result;
        } else if (!started) {
            continue;
        }
        if (treat_line(level) != 0)
            return -1;
    }
    if (plat_file_read_failed(level.handle) != 0)
        return report_read_error(level.name);
    if (level.top != 0 && !started) {
        report(" NO_PROGRAM %s %s\n", " NO_PROGRAM %s %s\n", level.name, time_stamp());
        return REFUSED;
    }
    if (level.top != 0)
        return end_top(level, closed);
    if (!checking)
        report("\r CLOSE %s %s\n", " CLOSE %s %s\n", level.name, time_stamp());
    return 0;
}

int16_t report_loop(const char* name)
{
    report(" ERR-LOOP%s %s\n", " ERR-LOOP%s %s\n", name, time_stamp());
    return REFUSED;
}

int16_t report_no_file(const char* name)
{
    // A called name that is not opened may come from the line as it is.
    report(" NOFILE %s %s\n", " NOFILE %s %s\n", local_name_shown(name), time_stamp());
    return REFUSED;
}

// A called name that a peer's request made korta open must stay in the
// working directory, as a name in GTD or RTD must. The call syntax's own
// names keep working where they are plain names: on a host that reads no
// drive in B:1001 (POSIX) the name after the drive letter and ":" is what
// is checked; where the host reads a drive (DOS, Windows) it names another
// drive's directory and is refused.
bool called_name_allowed(const char* name)
{
    if (run_config.a_server == 0)
        return true;
    char letter = static_cast<char>(name[0] | 0x20);
    bool drive = letter >= 'a' && letter <= 'z' && name[1] == ':' && plat_name_base(name) == name;
    return local_name_ok(drive ? name + 2 : name) != 0;
}

// Opens the file of the record at the end of the chain and sends it.
// Returns 0, or -1 on any failure.
int16_t open_and_send(expand_level& level, int16_t top, int16_t seq)
{
    level.handle = plat_file_open(level.name, PLAT_READ);
    if (level.handle < 0)
        return report_no_file(level.name);
    level.top = top;
    ++chain_len;
    bool keep_caller = top == 0 && !checking;
    if (keep_caller)
        progress_save(&level.caller_progress);
    int16_t result = send_level(level, seq);
    if (keep_caller)
        progress_restore(&level.caller_progress);
    plat_file_close(level.handle);
    level.handle = -1;
    --chain_len;
    return result;
}

// A call that failed because of the file it names: the operator is told
// which file called it, and at which line. Returns -1.
int16_t report_caller(const expand_level& level)
{
    report(" CALLED FROM %s LINE %d\n", " CALLED FROM %s LINE %d\n", level.name, level.line_no);
    return -1;
}

// Expands the call of a call line, as many times as its arguments ask.
int16_t expand_call(expand_level& level, const call_line& call)
{
    if (chain_len > EXPAND_DEPTH_MAX) {
        report_loop(level.name);
        return report_caller(level);
    }
    expand_level& called = chain[chain_len];
    called.flags = call.by_o != 0 ? FLAG_BY_O : 0;
    int16_t repeat = 1;
    char* name = call.name;
    char* end = name;
    while (*end != '\0' && *end != ' ' && *end != ',')
        ++end;
    if (*end != '\0' && strlen(end + 1) > 1) {
        called.flags |= FLAG_PAIRS;
        macro_expand(end + 1, &repeat, &called.pairs);
    }
    // The arguments lie beyond the name's end, so the name can be ended in place.
    end = name;
    while (!ends_name(*end))
        ++end;
    *end = '\0';
    bool fits = end - name < B_NAME_SIZE;
    if (fits)
        memcpy(called.name, name, end - name + 1);

    // The check opens each called file once, however often it is sent.
    if (checking && repeat > 1)
        repeat = 1;
    for (int16_t i = 1; i <= repeat; ++i) {
        int16_t result;
        if (!fits || !called_name_allowed(called.name))
            result = report_no_file(name);
        else if (in_chain(called.name))
            result = report_loop(level.name);
        else
            result = open_and_send(called, 0, i);
        if (result == REFUSED)
            return report_caller(level);
        if (result != 0)
            return -1;
    }
    return 0;
}

// Takes a list of pairs handed in from outside into the record: at most
// SUBST_PAIRS_MAX, each text cut at SUBST_TEXT_MAX, as far as they fit.
void take_pairs(subst_pairs* table, const char* const* list)
{
    uint16_t at = 0;
    for (int16_t i = 0; i < SUBST_PAIRS_MAX && list[2 * i] != nullptr && list[2 * i][0] != '\0'; ++i) {
        const char* texts[2] = {list[2 * i], list[2 * i + 1] != nullptr ? list[2 * i + 1] : ""};
        uint16_t lens[2];
        for (int16_t k = 0; k < 2; ++k) {
            lens[k] = static_cast<uint16_t>(strlen(texts[k]));
            if (lens[k] > SUBST_TEXT_MAX)
                lens[k] = SUBST_TEXT_MAX;
        }
        if (at + lens[0] + lens[1] + 3u > sizeof table->text)
            break;
        for (int16_t k = 0; k < 2; ++k) {
            memcpy(table->text + at, texts[k], lens[k]);
            at = static_cast<uint16_t>(at + lens[k]);
            table->text[at++] = '\0';
        }
    }
    table->text[at] = '\0';
}

// Walks the call tree of the top-level file in the record at the end of
// the chain without sending. Returns 0, or -1 after the failure's messages.
int16_t check_tree(expand_level& level)
{
    checking = true;
    int16_t checked = open_and_send(level, 1, 1);
    checking = false;
    return checked == 0 ? 0 : -1;
}

// Takes name into the next record of the chain. Returns it, or null after
// the message when the name is too long or the chain is full.
expand_level* next_record(const char* name)
{
    uint16_t len = name_length(name);
    if (len >= B_NAME_SIZE) {
        report_no_file(name);
        return nullptr;
    }
    if (chain_len > EXPAND_DEPTH_MAX) {
        report_loop(name);
        return nullptr;
    }
    expand_level& level = chain[chain_len];
    memcpy(level.name, name, len + 1);
    level.flags = 0;
    return &level;
}

}  // namespace

int16_t expand_file(const char* name, int16_t top, int16_t flags, int16_t seq,
                    const char* const* pairs)
{
    expand_level* level = next_record(name);
    if (level == nullptr)
        return -1;
    if (top != 0) {
        // A send refused by its check shows no percentage of an earlier one.
        progress_reset();
        if (check_tree(*level) != 0)
            return -1;
    } else if (pairs != nullptr) {
        level->flags = flags;
        if ((flags & FLAG_PAIRS) != 0)
            take_pairs(&level->pairs, pairs);
    } else {
        level->flags = static_cast<int16_t>(flags & ~FLAG_PAIRS);
    }
    progress_follow_reading(1);
    int16_t result = open_and_send(*level, top != 0 ? 1 : 0, seq);
    progress_follow_reading(0);
    return result == 0 ? 0 : -1;
}

int16_t expand_check(const char* name)
{
    expand_level* level = next_record(name);
    return level != nullptr ? check_tree(*level) : -1;
}

void expand_reset(void)
{
    checking = false;
    progress_follow_reading(0);
    while (chain_len > 0) {
        --chain_len;
        plat_file_close(chain[chain_len].handle);
        chain[chain_len].handle = -1;
    }
}
