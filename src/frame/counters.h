// The transfer counters and the percentage progress line.
//
// One set of counters serves every sender and receiver: the END messages
// show them and the progress line on the screen is drawn from them. A
// sender counts the bytes that went out on the line, nothing more: a file
// of LF line ends shows as many bytes as it holds characters, one of CR LF
// ends fewer bytes than its size on the disk (the CR are not sent), and
// the CR and blank that -f adds to each end of block are counted.
//
//   xfer_bytes ... progress_marks   the counters
//   progress_reset                  restarts the progress part
//   progress_start                  sets the total and restarts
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

// Advances xfer_bytes and progress_bytes by the bytes just put on the line
// and draws the progress line; the percentage stops at 100. Called by the
// tape output writer and the protocol A block send.
void show_progress(int32_t bytes);

// Draws the kilobyte progress of a reception from progress_bytes, which the
// receiver has advanced. Called by the protocol B and protocol A receivers.
void show_kilobytes(void);
