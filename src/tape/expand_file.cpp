// Sub-program expansion: the walk through a part program and the files its
// call lines name, which writes the text a send puts out, the called files
// in place of their call lines, into the snapshot (tape/expand_snapshot.h).
//
// The text of a file counts from its first "%" line to the next; a called
// file loses both "%" lines and gets a header instead: "N1001" and a name
// comment when called by N number, "O1001" (or "L1001" with -m) when
// called by O number. In a file called by N number the end codes M02, M30,
// M99 and the G68 lines are dropped. Each open file has a static record in
// the chain, and all share one line buffer: a level of recursion costs only
// a few words of stack and a few hundred bytes of static data.
//
// The walk is the only time the files are read, and it is over before the
// first character goes out: a send that would fail on a missing, short or
// non-ASCII file, a file without a program or cut short by a "%", a
// character its code cannot carry, a loop, a call whose arguments fail or a
// read error sends nothing, and what goes out is what was read, whatever
// happens to the files meanwhile. A failed call names the calling file and
// the line of the call. With -S the walk also marks where the protocol A
// blocks end, by the rule the server's sends keep.
#include <stdio.h>
#include <string.h>

#include "frame/counters.h"
#include "frame/report.h"
#include "frame/run_config.h"
#include "platform/platform.h"
#include "protocol_a/local_name.h"
#include "tape/expand.h"
#include "tape/expand_checks.h"
#include "tape/expand_snapshot.h"
#include "tape/protocol_b.h"
#include "tape/restart.h"

char expand_line[EXPAND_LINE_SIZE];  // the line being treated, at any level

namespace {

enum {
    FLAG_BY_O = 0x01,   // called by O number
    FLAG_PAIRS = 0x08,  // the call gave substitution pairs
    CHECK_BYTES = 16,   // the first bytes that must be plain ASCII
    A_BLOCK_LIMIT = 1024,
    A_BLOCK_MARGIN = 50
};

// The result of a file that refused to be sent (it cannot be opened, fails
// its first test, holds no program, a "%" or a character it cannot send,
// cannot be read, or its call loops): the call that named it reports where
// it stands.
enum { REFUSED = -2 };

// One open file of the chain. A caller fills the next record's name and
// pairs before the call; they stay for every repetition of the call.
struct expand_level {
    char name[B_NAME_SIZE];
    subst_pairs pairs;  // the substitutions given to this file
    int16_t handle;
    int16_t top;
    int16_t flags;
    int16_t line_no;  // lines read so far
};

expand_level chain[EXPAND_DEPTH_MAX + 1];
int16_t chain_len;
int16_t program_line_len;  // the line's length as read, NUL bytes included
bool program_line_blank;   // it held nothing but blank tape (NUL)
int16_t block_len;         // with -S: what the send's pending block holds at this point
bool calls_confined;       // called files open only as plain files of the directory
bool top_from_peer;        // so does the top-level file

struct call_line {
    char* name;
    int16_t by_o;
};

int16_t expand_call(expand_level& level, const call_line& call);

// Writes text into the snapshot as one piece, which a restart's scan sees
// with the top-level line it stands at. Returns 0, or -1 when the snapshot
// cannot take it.
int16_t put_text(const char* text)
{
    if (run_config.a_server != 0)
        block_len = static_cast<int16_t>(block_len + strlen(text));
    restart_scan_text(text, chain[0].line_no);
    return snapshot_piece(text);
}

// With -S: the pending block goes out at this point of the send.
int16_t put_block(char kind)
{
    block_len = 0;
    return snapshot_record(kind, nullptr, 0);
}

// Writes a line of the program; with -S the block goes out once it is
// nearly full. Returns 0, or -1 when the snapshot cannot take it.
int16_t put_line(const char* line)
{
    if (put_text(line) != 0)
        return -1;
    if (run_config.a_server == 0)
        return 0;
    if (block_len + static_cast<int16_t>(strlen(line)) + A_BLOCK_MARGIN < A_BLOCK_LIMIT)
        return 0;
    return put_block(SNAP_BLOCK);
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
        substitute_word(expand_line, EXPAND_LINE_SIZE, from, pair_to(from));
}

// Treats one line of the program text. Returns 0, or -1 or REFUSED when
// the send must end.
int16_t treat_line(expand_level& level)
{
    call_line call;
    if (find_call(expand_line, &call))
        return expand_call(level, call);
    if (level.top == 0 && drop_end_code(expand_line, level.flags & FLAG_BY_O))
        return 0;
    if (run_config.comment_mode == 1 && expand_line[0] == '(')
        return 0;
    if ((level.flags & FLAG_PAIRS) != 0)
        substitute_all(level);
    tape_punctuation(expand_line);
    int16_t column = uncarried_column(expand_line);
    if (column != 0) {
        report_uncarried(level.name, level.line_no, expand_line, column);
        return REFUSED;
    }
    return put_line(expand_line);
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
    char* to = expand_line;
    for (int16_t i = 0; i < program_line_len; ++i) {
        if (expand_line[i] != '\0')
            *to++ = expand_line[i];
    }
    *to = '\0';
    program_line_blank = expand_line[0] == '\0' || strcmp(expand_line, "\n") == 0;
}

// Reads the next line of level into expand_line. Returns false at the end
// of the file or when a read failed.
bool next_line(expand_level& level)
{
    program_line_len = plat_file_gets(level.handle, expand_line, EXPAND_LINE_SIZE);
    if (program_line_len < 0)
        return false;
    program_line_blank = false;
    if (strlen(expand_line) < static_cast<size_t>(program_line_len))
        drop_blank_tape();
    ++level.line_no;
    return true;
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
        report(
            "  ONE \"%%\" LINE ONLY (LINE %d), NO PROGRAM TO EXPAND: -n SENDS THE FILE AS IT IS\n",
            "  ONE \"%%\" LINE ONLY (LINE %d), NO PROGRAM TO EXPAND: -n SENDS THE FILE AS IT IS\n",
            percent_line);
        return -1;
    }
    bool begins_with_call =
        strchr(expand_line, '&') != nullptr || strncmp(expand_line, "(C", 2) == 0;
    level.line_no = 0;
    while (level.line_no < percent_line) {
        if (!next_line(level))
            return report_read_error(level.name);
    }
    if (!begins_with_call && run_config.comment_mode == 0)
        snprintf(expand_line, EXPAND_LINE_SIZE, "%%\n(%5s)\n", level.name);
    return 0;
}

// A byte above 0x7F among the first 16: where it stands, and the rule.
int16_t report_not_ascii(const expand_level& level, int16_t at)
{
    int16_t line = 1;
    int16_t column = 1;
    for (int16_t i = 0; i < at; ++i) {
        bool ends = expand_line[i] == '\n';
        line = static_cast<int16_t>(line + (ends ? 1 : 0));
        column = static_cast<int16_t>(ends ? 1 : column + 1);
    }
    report(" ASC_ERR %s LINE %d COLUMN %d: 0x%02X IS NOT ASCII\n",
           " ASC_ERR %s LINE %d COLUMN %d: 0x%02X IS NOT ASCII\n", level.name, line, column,
           static_cast<uint8_t>(expand_line[at]));
    if (level.top != 0)
        report("  THE FIRST 16 BYTES MUST BE ASCII: -n SENDS THE FILE AS IT IS\n",
               "  THE FIRST 16 BYTES MUST BE ASCII: -n SENDS THE FILE AS IT IS\n");
    else
        report("  THE FIRST 16 BYTES OF A CALLED FILE MUST BE ASCII\n",
               "  THE FIRST 16 BYTES OF A CALLED FILE MUST BE ASCII\n");
    return REFUSED;
}

// Checks that the file holds at least 16 bytes of plain ASCII at its
// start. Returns 0, or -1 or REFUSED after the message.
int16_t check_start(expand_level& level)
{
    int16_t got = plat_file_read(level.handle, expand_line, CHECK_BYTES);
    if (plat_file_read_failed(level.handle) != 0)
        return report_read_error(level.name);
    if (got < CHECK_BYTES) {
        report(" NO_SIZE %s\n", " NO_SIZE %s\n", level.name);
        return REFUSED;
    }
    for (int16_t i = 0; i < CHECK_BYTES; ++i) {
        if ((static_cast<uint8_t>(expand_line[i]) & 0x80) != 0)
            return report_not_ascii(level, i);
    }
    return plat_file_rewind(level.handle);
}

// The header of a called file: its number and its name in a comment, with
// -S in a block of its own. Returns 0, or -1 when the snapshot cannot take
// it.
int16_t put_header(expand_level& level, int16_t seq)
{
    const char* number = level.name[0] != '\0' && level.name[1] != '\0' ? level.name + 2 : "";
    if ((level.flags & FLAG_BY_O) == 0)
        snprintf(expand_line, EXPAND_LINE_SIZE, "N%s \n(%5s-%03d)\n", number, level.name, seq);
    else
        snprintf(expand_line, EXPAND_LINE_SIZE,
                 run_config.l_form == 1 ? "L%s \n(%5s)\n" : "O%s \n(%5s)\n", number, level.name);
    if (put_text(expand_line) != 0)
        return -1;
    return run_config.a_server == 0 ? 0 : put_block(SNAP_HEADER_BLOCK);
}

// The end of the top-level file: the closing "%" line, when there is one,
// and with -S the last block. Returns 0, or -1 when the snapshot cannot
// take it.
int16_t end_top(expand_level& level, bool closed)
{
    if (snapshot_record(SNAP_END, level.name, 0) != 0)
        return -1;
    if (closed && put_text(expand_line) != 0)
        return -1;
    return run_config.a_server == 0 ? 0 : put_block(SNAP_BLOCK);
}

// A line that holds "%" beside other text: the controller would end the
// program at its "%".
int16_t report_percent(const expand_level& level)
{
    report(" ERR-PERCENT %s LINE %d %s\n", " ERR-PERCENT %s LINE %d %s\n", level.name,
           level.line_no, time_stamp());
    report("  A \"%%\" ENDS THE PROGRAM ON THE CONTROLLER: IT MUST STAND ALONE ON ITS LINE\n",
           "  A \"%%\" ENDS THE PROGRAM ON THE CONTROLLER: IT MUST STAND ALONE ON ITS LINE\n");
    return REFUSED;
}

// A file without a "%" line has no program to send.
int16_t report_no_program(const expand_level& level)
{
    report(" NO_PROGRAM %s %s\n", " NO_PROGRAM %s %s\n", level.name, time_stamp());
    if (level.top != 0)
        report("  NO \"%%\" LINE, SO NO PROGRAM TO EXPAND: -n SENDS THE FILE AS IT IS\n",
               "  NO \"%%\" LINE, SO NO PROGRAM TO EXPAND: -n SENDS THE FILE AS IT IS\n");
    else
        report("  NO \"%%\" LINE: A CALLED FILE HOLDS ITS TEXT BETWEEN \"%%\" LINES\n",
               "  NO \"%%\" LINE: A CALLED FILE HOLDS ITS TEXT BETWEEN \"%%\" LINES\n");
    return REFUSED;
}

// The file's name and size, where the send will show them. Returns 0, or
// -1 when the snapshot cannot take them.
int16_t announce(expand_level& level)
{
    return snapshot_record(level.top != 0 ? SNAP_TOP : SNAP_OPEN, level.name,
                           plat_file_size(level.name));
}

// Walks the open file of level. Returns 0, or -1 or REFUSED on a failure.
int16_t walk_level(expand_level& level, int16_t seq)
{
    int16_t result = check_start(level);
    if (result == 0)
        result = announce(level);
    if (result != 0)
        return result;
    if (level.top == 0 && run_config.comment_mode == 0 && put_header(level, seq) != 0)
        return -1;

    level.line_no = 0;
    bool started = false;
    bool closed = false;
    while (next_line(level)) {
        if (program_line_blank)
            continue;
        bool percent = strchr(expand_line, '%') != nullptr;
        if (percent && !percent_line_alone(expand_line))
            return report_percent(level);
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
        if ((result = treat_line(level)) != 0)
            return result;
    }
    if (plat_file_read_failed(level.handle) != 0)
        return report_read_error(level.name);
    if (!started)
        return report_no_program(level);
    if (level.top != 0)
        return end_top(level, closed);
    return snapshot_record(SNAP_CLOSE, level.name, 0);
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

// A called name of a program that may have come from the line (the tape
// server, the protocol A server) must stay in the working directory, as a
// name in GTD or RTD must. The call syntax's own names keep working where
// they are plain names: on a host that reads no drive in B:1001 (POSIX) the
// name after the drive letter and ":" is what is checked; where the host
// reads a drive (DOS, Windows) it names another drive's directory and is
// refused.
bool called_name_allowed(const char* name)
{
    if (!calls_confined)
        return true;
    char letter = static_cast<char>(name[0] | 0x20);
    bool drive = letter >= 'a' && letter <= 'z' && name[1] == ':' && plat_name_base(name) == name;
    return local_name_ok(drive ? name + 2 : name) != 0;
}

// Opens the file of the record at the end of the chain and walks it.
// Returns 0, or -1 or REFUSED on any failure.
int16_t open_and_walk(expand_level& level, int16_t top, int16_t seq)
{
    bool local = top != 0 ? top_from_peer : calls_confined;
    level.handle = local ? plat_file_open_local(level.name) : plat_file_open(level.name, PLAT_READ);
    if (level.handle < 0)
        return report_no_file(level.name);
    level.top = top;
    ++chain_len;
    int16_t result = walk_level(level, seq);
    plat_file_close(level.handle);
    level.handle = -1;
    --chain_len;
    return result;
}

// A call that failed because of the file it names or its arguments: the
// operator is told which file called it, and at which line. Returns -1.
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
        if (macro_expand(end + 1, &repeat, &called.pairs) != 0)
            return report_caller(level);
    }
    // The arguments lie beyond the name's end, so the name can be ended in place.
    end = name;
    while (!ends_name(*end))
        ++end;
    *end = '\0';
    bool fits = end - name < B_NAME_SIZE;
    if (fits)
        memcpy(called.name, name, end - name + 1);

    for (int16_t i = 1; i <= repeat; ++i) {
        int16_t result;
        if (!fits || !called_name_allowed(called.name))
            result = report_no_file(name);
        else if (in_chain(called.name))
            result = report_loop(level.name);
        else
            result = open_and_walk(called, 0, i);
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

// Where the expanded program could not be written.
void report_no_room(const char* name)
{
    report(" ERR-WRITE %s %s\n", " ERR-WRITE %s %s\n", name, time_stamp());
    report("  NO ROOM ON THE DISK FOR THE EXPANDED PROGRAM\n",
           "  NO ROOM ON THE DISK FOR THE EXPANDED PROGRAM\n");
}

// Walks the file in level, top-level or called, into a new snapshot.
// Returns 0, or -1 after the messages (no snapshot is left then).
int16_t prepare_from(expand_level& level, int16_t top, int16_t seq)
{
    // A send refused by its walk shows no percentage of an earlier one.
    progress_reset();
    block_len = 0;
    calls_confined = run_config.a_server != 0 || run_config.b_server != 0;
    if (snapshot_start() != 0) {
        report_no_room(level.name);
        return -1;
    }
    int16_t result = open_and_walk(level, top, seq);
    if (result == 0 && snapshot_finish() == 0)
        return 0;
    if (snapshot_write_failed())
        report_no_room(level.name);
    expand_release();
    return -1;
}

int16_t send_and_release(void)
{
    int16_t result = expand_send_prepared();
    expand_release();
    return result;
}

}  // namespace

int16_t expand_prepare(const char* name, int16_t from_peer)
{
    top_from_peer = from_peer != 0;
    expand_level* level = next_record(name);
    return level != nullptr ? prepare_from(*level, 1, 1) : -1;
}

int16_t expand_file(const char* name, int16_t top, int16_t flags, int16_t seq,
                    const char* const* pairs)
{
    if (top != 0)
        return expand_prepare(name, 0) == 0 ? send_and_release() : -1;
    top_from_peer = false;
    expand_level* level = next_record(name);
    if (level == nullptr)
        return -1;
    if (pairs != nullptr) {
        level->flags = flags;
        if ((flags & FLAG_PAIRS) != 0)
            take_pairs(&level->pairs, pairs);
    } else {
        level->flags = static_cast<int16_t>(flags & ~FLAG_PAIRS);
    }
    return prepare_from(*level, 0, seq) == 0 ? send_and_release() : -1;
}

void expand_reset(void)
{
    while (chain_len > 0) {
        --chain_len;
        plat_file_close(chain[chain_len].handle);
        chain[chain_len].handle = -1;
    }
    expand_release();
}
