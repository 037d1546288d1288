// Protocol A server receive: the file that the peer announced with RTD.
//
// The file is written beside its name, each DAT frame is asked for with GTD
// and stored with its parity bits cleared, and the kilobytes received are
// drawn on the screen, until the peer ends the file with EOD, which puts it
// in place, or the exchange breaks down, which leaves the old file as it was.
// Bad frames are answered with RTY after a line restart; WAT makes the
// server wait five seconds and ask again.
#pragma once

#include <stdint.h>

// Returns 0 when the peer ended the file with EOD and it was written and
// closed, -1 when it could not be opened or written or the peer sent another
// token. With peer_named 1 a name that is not a plain name of the current
// directory counts as one that cannot be opened. Called by the server.
int16_t protocol_a_server_receive(const char* name, int16_t peer_named);
