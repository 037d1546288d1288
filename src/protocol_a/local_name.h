// File names that the peer chooses may only name ordinary files of the
// current directory: no directory part, no drive, not "." or "..", no
// control character, not a link, a device or a name the host cannot hold
// (DOS: the device names and names longer than 8.3; Windows: a name the
// system reads as another, with trailing dots or spaces, a ":" stream or a
// short 8.3 alias), and neither the live log nor the macro file MCATMAC,
// which would change what later sends send.
// A refused name is shown escaped, so that it cannot act on the screen or
// forge a line of the log.
#pragma once

#include <stdint.h>

// Returns 1 when name is an ordinary file name of the current directory
// that the peer may read or write, else 0. Called for every name the peer
// sends in GTD or RTD and for the files a peer's request makes korta open.
int16_t local_name_ok(const char* name);

// Returns name itself when it holds no control character, else a copy in
// a static buffer with each control character as \xNN (cut with "..." when
// long). Called for the messages that show a name the peer chose.
const char* local_name_shown(const char* name);
