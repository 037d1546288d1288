// The transfer counters and the percentage progress line.
//
// One set of counters serves every sender and receiver: the END messages
// show them and the progress line on the screen is drawn from them.
//
//   xfer_bytes ... progress_marks   the counters
//   progress_reset                  restarts the progress part
//   progress_start                  sets the total and restarts
//   progress_save, progress_restore keep a caller's display over a call
//   progress_follow_reading,        the display fed by what a sender reads
//   progress_read                   of its file instead of what it sends
//   show_progress                   advances by a piece sent and draws
//   show_kilobytes                  draws a reception's kilobytes
#pragma once

#include <stdint.h>

extern int32_t xfer_bytes;
extern int32_t progress_bytes;
extern uint32_t progress_total;
extern uint16_t progress_shown;
extern int16_t progress_marks;

// Sets progress_bytes, progress_marks and progress_shown to 0.
void progress_reset(void);

// Sets progress_total to count (100000 when count is 0 or less) and
// restarts the progress part. Called by the senders before a file.
void progress_start(int32_t count);

// The progress part of the counters, kept while a called file is sent so
// that the caller's display goes on against its own total afterwards.
struct progress_mark {
    int32_t bytes;
    uint32_t total;
    uint16_t shown;
    int16_t marks;
};
void progress_save(progress_mark* mark);
void progress_restore(const progress_mark* mark);

// Advances the counters by bytes + lines and draws the progress line; the
// percentage stops at 100. While the display follows reading, only
// xfer_bytes advances. Called by the tape output writer and the protocol A
// block send.
void show_progress(int16_t bytes, int16_t lines);

// A sender that rewrites its file's text on the way (sub-program
// expansion: headers, calls, dropped lines) sets the display to follow
// what it reads of the file (on 1) and feeds it with progress_read, so the
// display ends at 100 % as the file ends; xfer_bytes still counts what is
// sent. on 0 puts show_progress back in charge.
void progress_follow_reading(int16_t on);

// Advances progress_bytes by count bytes read and draws the progress line.
void progress_read(int16_t count);

// Draws the kilobyte progress of a reception from progress_bytes, which the
// receiver has advanced. Called by the protocol B and protocol A receivers.
void show_kilobytes(void);
