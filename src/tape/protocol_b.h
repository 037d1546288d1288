// Protocol B: the tape transfer, its server loop, and the file senders that
// protocol B and the protocol A server share.
#pragma once

#include <stdint.h>

typedef int16_t (*receive_routine)(const char* name);

// Room for a protocol B file name and its NUL. A longer name stands for no
// file: a send reports it missing, a receive reports it not creatable.
enum { B_NAME_SIZE = 64 };

// One protocol B send, receive, or (with -s) the server loop, which does not
// return. Called by the entry.
void protocol_b_transfer(receive_routine receive);

// Sends a file whole in chunks of 1000 bytes (to the tape, or with -S into
// protocol A blocks); from_peer 1: a peer's request named it, and it opens
// only as a plain file of the working directory. Returns 0, or -1 when it
// cannot be opened or a chunk was refused.
int16_t send_whole_file(const char* name, int16_t from_peer = 0);

// Sends a file with sub-program expansion: prepares it, sends it whole and
// removes the snapshot (tape/expand.h). The top-level call is
// expand_file(name, 1, flags, 1, 0); top 0 sends name as a file called
// with flags (bit 0: by O number, bit 3: the pairs given), repetition seq.
// Returns 0, or -1 on any failure.
int16_t expand_file(const char* name, int16_t top, int16_t flags, int16_t seq,
                    const char* const* pairs);

// Receives one program punched by the controller into name. Returns 1 when
// the file cannot be created, else 0.
int16_t protocol_b_receive(const char* name);

// Not null: a received program that ended well is stored under its program
// number with this extension ("" for none), beside the name it was received
// for, never over an existing file; one without a number under that name.
// Set by the command line's --name-by-number (hosts without the DOS
// conventions).
extern const char* number_name_extension;
