// The snapshot of an expanded program: the writing side, which the walk
// through the call tree (expand_file.cpp) fills; the sending side is
// declared in tape/expand.h.
//
// The snapshot is a scratch file (plat_file_scratch). It holds the text the
// send puts out, in pieces (each piece one tape write, as the walk made
// it), and between the pieces records of what the send does at that point
// besides sending text: show a file's messages, send the protocol A block
// collected so far. A record begins with NUL, which the text never holds
// (blank tape is dropped as it is read), followed by its kind:
//
//   NUL T size SP name NUL   the top-level file: FILE and START
//   NUL O size SP name NUL   a called file: FILE and OPEN_
//   NUL C name NUL           a called file has ended: CLOSE
//   NUL Z name NUL           the top-level file has ended: _END_
//   NUL B                    with -S: the block goes out here
//   NUL H                    with -S: the block (a header) goes out here;
//                            if the peer refuses it the run stops
//   NUL J                    the line after belongs to the piece before
//   NUL E                    ends a piece that does not end with LF
//   NUL r, NUL z             a CR, a 0x1A of the text (which a text file
//                            would drop or end at)
#pragma once

#include <stdint.h>

enum {
    SNAP_TOP = 'T',
    SNAP_OPEN = 'O',
    SNAP_CLOSE = 'C',
    SNAP_END = 'Z',
    SNAP_BLOCK = 'B',
    SNAP_HEADER_BLOCK = 'H'
};

// The walk's line buffer (EXPAND_LINE_SIZE bytes): the line being read,
// at any level of the call tree; once the walk is over, the send gathers
// its pieces in it.
extern char expand_line[];

// Starts a new snapshot, dropping any earlier one. Returns 0, or -1 when no
// scratch file can be made.
int16_t snapshot_start(void);

// Adds a piece of text (up to its NUL), sent as one tape write. Returns 0,
// or -1 once a write has failed.
int16_t snapshot_piece(const char* text);

// Adds a record: SNAP_TOP or SNAP_OPEN with the file's name and size,
// SNAP_CLOSE or SNAP_END with the name, SNAP_BLOCK or SNAP_HEADER_BLOCK
// without (name null). Returns 0, or -1 once a write has failed.
int16_t snapshot_record(char kind, const char* name, int32_t size);

// Ends the writing. Returns 0, or -1 when a write failed (the disk is
// full); the snapshot is dropped then.
int16_t snapshot_finish(void);

// Returns true once a write of the snapshot being made has failed.
bool snapshot_write_failed(void);
