// Protocol A: the entry points that the rest of korta calls.
#pragma once

#include <stdint.h>

// Sends pending_block as one DAT frame and carries out the exchange that
// follows. Returns 0 when the peer asked for the next block with GTD, -1
// when the exchange failed (the answer to the peer has been sent).
// Called by the file senders when korta serves protocol A.
int16_t send_pending_block(void);

// The protocol A server (-S); never returns.
[[noreturn]] void protocol_a_server(void);

// Protocol A send (-g, -G) and receive (-R) of the command line's files.
void protocol_a_send(void);
void protocol_a_receive(void);
