// The snapshot of an expanded program, written by the walk and sent from
// (the record format is in tape/expand_snapshot.h).
//
// Sending reads the scratch file back token by token: a byte of text or a
// record. Text gathers into the piece buffer, which goes out as one tape
// write (or into the protocol A block) when the piece ends: at an LF that
// no NUL J follows, at NUL E, or before a record. Each piece goes out
// through the restart (tape/restart.h), which passes it on whole outside a
// restart. The progress display runs against what the snapshot holds, so
// it ends at 100 % with the last byte.
#include "tape/expand_snapshot.h"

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
#include "tape/restart.h"
#include "tape/send_count.h"
#include "tape/tape_write.h"

namespace {

enum {
    REC_JOIN = 'J',
    REC_PIECE_END = 'E',
    REC_CR = 'r',
    REC_CTRL_Z = 'z',
    TOKEN_TEXT = 0,
    TOKEN_END = -1,
    READ_BUFFER_SIZE = 128
};

int16_t handle = -1;
bool write_failed;
int32_t text_bytes;  // what the snapshot holds: bytes of text ...
int32_t line_ends;   // ... and the LF among them

// The reading side.
char read_buffer[READ_BUFFER_SIZE];
int16_t read_len;
int16_t read_at;
char* const piece = expand_line;  // the walk is over: its line buffer is free
int16_t piece_len;
char record_name[B_NAME_SIZE];
int32_t record_size;
char top_name[B_NAME_SIZE];

// ---- writing ------------------------------------------------------------

void put(const char* data, int16_t len)
{
    if (!write_failed && len > 0 && plat_file_write(handle, data, len) != len)
        write_failed = true;
}

void put_mark(char kind)
{
    const char mark[2] = {'\0', kind};
    put(mark, 2);
}

// A name as a record holds it: CR and 0x1A, which reading would drop or
// stop at, shown as "?".
void put_name(const char* name)
{
    char shown[B_NAME_SIZE];
    int16_t len = 0;
    for (; name[len] != '\0' && len < B_NAME_SIZE - 1; ++len)
        shown[len] = name[len] == '\r' || name[len] == 0x1A ? '?' : name[len];
    shown[len] = '\0';
    put(shown, static_cast<int16_t>(len + 1));
}

// ---- reading ------------------------------------------------------------

int16_t next_byte(void)
{
    if (read_at >= read_len) {
        read_len = plat_file_read(handle, read_buffer, READ_BUFFER_SIZE);
        read_at = 0;
        if (read_len <= 0)
            return -1;
    }
    return static_cast<uint8_t>(read_buffer[read_at++]);
}

void read_name(void)
{
    int16_t len = 0;
    for (int16_t c; (c = next_byte()) > 0;) {
        if (len < B_NAME_SIZE - 1)
            record_name[len++] = static_cast<char>(c);
    }
    record_name[len] = '\0';
}

// The next token: TOKEN_TEXT with the byte in *byte, a record's kind (its
// name and size in record_name, record_size), or TOKEN_END.
int16_t next_token(uint8_t* byte)
{
    int16_t c = next_byte();
    if (c < 0)
        return TOKEN_END;
    if (c != 0) {
        *byte = static_cast<uint8_t>(c);
        return TOKEN_TEXT;
    }
    int16_t kind = next_byte();
    switch (kind) {
    case REC_CR:
        *byte = '\r';
        return TOKEN_TEXT;
    case REC_CTRL_Z:
        *byte = 0x1A;
        return TOKEN_TEXT;
    case SNAP_TOP:
    case SNAP_OPEN:
        record_size = 0;
        while ((c = next_byte()) >= '0' && c <= '9')
            record_size = record_size * 10 + (c - '0');
        read_name();
        return kind;
    case SNAP_CLOSE:
    case SNAP_END:
        read_name();
        return kind;
    default:
        return kind < 0 ? static_cast<int16_t>(TOKEN_END) : kind;
    }
}

int16_t rewind_reading(void)
{
    read_len = 0;
    read_at = 0;
    piece_len = 0;
    return handle >= 0 ? plat_file_rewind(handle) : -1;
}

// ---- sending ------------------------------------------------------------

bool progress_due;  // the display starts with the first text or the top-level file
bool piece_at_lf;   // the piece ended with LF: done unless joined

void start_display(void)
{
    if (!progress_due)
        return;
    progress_due = false;
    progress_start(send_count_of(text_bytes, line_ends));
}

// Puts text on the tape, or with -S into the pending block. Returns 0, or
// -1 when the output stopped.
int16_t output_text(const char* text)
{
    int16_t len = static_cast<int16_t>(strlen(text));
    if (run_config.a_server == 0)
        return tape_write(text, len);
    return pending_append_bytes(text, len);
}

// Sends the piece gathered. Returns 0, or -1 when the output stopped.
int16_t send_piece(void)
{
    int16_t len = piece_len;
    piece_len = 0;
    piece_at_lf = false;
    if (len == 0)
        return 0;
    piece[len] = '\0';
    return restart_send_text(piece, output_text);
}

int16_t take_text(uint8_t byte)
{
    start_display();
    if ((piece_at_lf || piece_len == EXPAND_LINE_SIZE - 1) && send_piece() != 0)
        return -1;
    piece[piece_len++] = static_cast<char>(byte);
    piece_at_lf = byte == '\n';
    return 0;
}

// With -S, the block collected goes out at its mark. A refused header
// block ends the run, as a header that cannot be sent does.
int16_t send_block(int16_t kind)
{
    if (run_config.a_server == 0 || send_pending_block() == 0)
        return 0;
    if (kind == SNAP_HEADER_BLOCK)
        stop_prompt(STOP_FATAL);
    return -1;
}

void report_file(const char* status)
{
    report("FILE %s : %ldByte\n", "FILE %s : %ldByte\n", record_name,
           static_cast<long>(record_size));
    if (status != nullptr)
        report(status, status, record_name, time_stamp());
}

// Acts on a record. Returns 0, or -1 when the output stopped.
int16_t take_record(int16_t kind)
{
    if (send_piece() != 0)
        return -1;
    switch (kind) {
    case SNAP_TOP:
        strcpy(top_name, record_name);
        report_file(nullptr);
        start_display();
        if (run_config.a_server != 0)
            pending_clear();
        report(" START %s %s\n", " START %s %s\n", record_name, time_stamp());
        return 0;
    case SNAP_OPEN:
        report_file(" OPEN_ %s %s\n");
        return 0;
    case SNAP_CLOSE:
        report("\r CLOSE %s %s\n", " CLOSE %s %s\n", record_name, time_stamp());
        return 0;
    case SNAP_END:
        report("\r _END_ %s %s\n", " _END_ %s %s\n", record_name, time_stamp());
        return 0;
    case SNAP_BLOCK:
    case SNAP_HEADER_BLOCK:
        return send_block(kind);
    default:  // REC_PIECE_END: the piece has gone
        return 0;
    }
}

}  // namespace

int16_t snapshot_start(void)
{
    expand_release();
    handle = plat_file_scratch();
    write_failed = false;
    text_bytes = 0;
    line_ends = 0;
    return handle >= 0 ? 0 : -1;
}

int16_t snapshot_piece(const char* text)
{
    const char* run = text;
    const char* p = text;
    for (; *p != '\0'; ++p) {
        ++text_bytes;
        if (*p == '\n')
            ++line_ends;
        bool escaped = *p == '\r' || *p == 0x1A;
        bool joined = *p == '\n' && p[1] != '\0';
        if (!escaped && !joined)
            continue;
        put(run, static_cast<int16_t>(p - run + (joined ? 1 : 0)));
        put_mark(escaped ? (*p == '\r' ? REC_CR : REC_CTRL_Z) : REC_JOIN);
        run = p + 1;
    }
    put(run, static_cast<int16_t>(p - run));
    if (p != text && p[-1] != '\n')
        put_mark(REC_PIECE_END);
    return write_failed ? -1 : 0;
}

int16_t snapshot_record(char kind, const char* name, int32_t size)
{
    put_mark(kind);
    if (kind == SNAP_TOP || kind == SNAP_OPEN) {
        char digits[12];
        int16_t len = static_cast<int16_t>(
            snprintf(digits, sizeof digits, "%ld ", static_cast<long>(size < 0 ? 0 : size)));
        put(digits, len);
    }
    if (name != nullptr)
        put_name(name);
    return write_failed ? -1 : 0;
}

int16_t snapshot_finish(void)
{
    if (rewind_reading() != 0)
        write_failed = true;
    if (!write_failed)
        return 0;
    expand_release();
    return -1;
}

bool snapshot_write_failed(void)
{
    return write_failed;
}

int16_t expand_send_prepared(void)
{
    if (rewind_reading() != 0)
        return -1;
    progress_due = true;
    piece_at_lf = false;
    top_name[0] = '\0';
    progress_reset();
    for (;;) {
        uint8_t byte = 0;
        int16_t token = next_token(&byte);
        int16_t result = 0;
        if (token == TOKEN_END)
            break;
        if (token == TOKEN_TEXT)
            result = take_text(byte);
        else if (token == REC_JOIN)
            piece_at_lf = false;
        else
            result = take_record(token);
        if (result != 0)
            return -1;
    }
    if (send_piece() != 0)
        return -1;
    if (plat_file_read_failed(handle) == 0)
        return 0;
    report("\r ERR-READ %s %s\n", " ERR-READ %s %s\n", top_name, time_stamp());
    return -1;
}

void expand_release(void)
{
    if (handle >= 0)
        plat_file_close(handle);
    handle = -1;
}
