// The transfer counters and the percentage progress line.
//
// One set of counters serves every sender and receiver: the END messages
// show them and the progress line on the screen is drawn from them.
//
//   xfer_bytes ... progress_marks   the counters
//   progress_reset                  restarts the progress part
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

// Advances the counters by bytes + lines and draws the progress line.
// Called by the tape output writer and the protocol A block send.
void show_progress(int16_t bytes, int16_t lines);

// Draws the kilobyte progress of a reception from progress_bytes, which the
// receiver has advanced. Called by the protocol B and protocol A receivers.
void show_kilobytes(void);
