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

// Sleeps seconds whole seconds. Called by the protocol A sessions.
void session_wait(int16_t seconds);

// Closes the line with DTR down and opens it again quietly, which leaves an
// empty receive ring. Called after a bad frame.
void session_line_restart(void);
