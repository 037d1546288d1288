// The tape output writer: everything protocol B sends passes through here.
#pragma once

#include <stdint.h>

// Sends count bytes of text in the run's tape code, advances the progress
// by the codes the line took (all of them, or those before a line error)
// and runs the break test. Returns 0, or -1 when the transfer must stop
// (line error or break code). Called by the protocol B senders.
int16_t tape_write(const char* data, int16_t count);
