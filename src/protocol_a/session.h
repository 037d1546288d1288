// What every protocol A session shares: the pauses between exchanges, the
// fresh start of the line after a bad frame, and the data buffer for the
// frames they read.
#pragma once

#include <stdint.h>

#include "protocol_a/frames.h"

// The data field of the last frame a session read. One session reads into
// it at a time; the server keeps the request it is serving in a buffer of
// its own, since its file name stays in use during the transfer.
extern char session_data[FRAME_DATA_SIZE];

// The status, token and data length of the last frame read into
// session_data.
struct session_frame {
    int16_t status;
    int16_t token;
    int16_t len;
};

// Reads the next frame into session_data and frame. Called by the receivers.
void session_read(session_frame* frame);

// Clears bit 7 of the first len bytes of session_data and echoes them with
// the monitor on. Returns the number of line feeds. Called by the receivers.
int16_t session_strip_parity(int16_t len);

// Sleeps seconds whole seconds. Called by the protocol A sessions.
void session_wait(int16_t seconds);

// Closes the line with DTR down and opens it again quietly, which leaves an
// empty receive ring. Called after a bad frame.
void session_line_restart(void);
