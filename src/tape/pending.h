// The pending block of protocol A sending.
//
// When korta serves protocol A, the file senders collect their text here
// instead of writing it to the tape; send_pending_block sends it as one DAT
// frame. The text never exceeds PENDING_MAX bytes.
#pragma once

#include <stdint.h>

enum { PENDING_SIZE = 4096, PENDING_MAX = 4090 };

extern char pending_block[PENDING_SIZE];
extern int16_t pending_len;

// Empties the pending block.
void pending_clear(void);

// Appends text up to its NUL. Returns 0, or -1 when it would pass
// PENDING_MAX (nothing is appended then).
int16_t pending_append(const char* text);

// Appends len bytes of data, NUL bytes included, as pending_append does.
int16_t pending_append_bytes(const char* data, int16_t len);
