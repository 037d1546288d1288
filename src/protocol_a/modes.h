// Protocol A send (-g, -G) and receive (-R): korta takes the initiative.
//
// Sending offers the peer each file that the command line's names (with
// wildcards) match, one after another, and sends it in DAT blocks as the
// peer asks for them with GTD. Receiving asks the peer for each file named
// on the command line with GTD and stores the DAT frames that come back.
// Every file starts with the same three-step handshake (SYN, SYN, RDY) and
// ends with a SYN after a second's pause.
//
//   send_list        the files found for sending
//   send_list_build  fills send_list from the command line's names
//   handshake        the SYN SYN RDY exchange before each file
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// A listed name: 8.3 and its NUL under DOS, a host's longest name elsewhere.
#ifndef KORTA_SEND_NAME_SIZE
#if PLAT_DOS_CONVENTIONS
#define KORTA_SEND_NAME_SIZE 13
#else
#define KORTA_SEND_NAME_SIZE 256
#endif
#endif

enum { SEND_LIST_MAX = 64, SEND_NAME_SIZE = KORTA_SEND_NAME_SIZE };

extern char send_list[SEND_LIST_MAX][SEND_NAME_SIZE];

// Returns the number of files found for names (a list ended by null), after
// reporting them; a name that matches nothing is reported and marks the run
// as failed. Called by protocol_a_send.
int16_t send_list_build(const char* const* names);

// Carries out the handshake; sending 1 drains the ring once more and reads
// the peer's RDY as "RDY<". Returns once the peer answered every step.
void handshake(int16_t sending);
