// The PARMRK marking of the bytes a termios device delivers, undone: with
// PARMRK and INPCK, and ISTRIP off, a data byte 0xFF arrives as 0xFF 0xFF
// and a byte received with a parity or framing error X as 0xFF 0x00 X. The
// marks can be split between two reads, so the parse keeps its state.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct host_port;

// Hands each byte of bytes[0..n) to host_port_receive, a marked one with
// the flag error_kind (PORT_ERR_PARITY or PORT_ERR_FRAMING). *state is the
// parse's state between reads: 0 at the device's open. Called by the
// termios back end's read.
void host_marks_receive(host_port* port, int16_t* state, uint8_t error_kind, const uint8_t* bytes,
                        size_t n);
