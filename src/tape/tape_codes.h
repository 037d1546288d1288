// The three tape codes and their conversions.
//
// ISO: 7-bit characters with even parity in bit 7. EIA RS-244: eight
// channels, channel 5 completes an odd count, channel 8 alone ends a block.
// ASCII: bytes unchanged. Files always hold plain ASCII; conversion happens
// only on the way to and from the line.
#pragma once

#include <stdint.h>

// Start-of-program character ("%") in each code.
enum { START_ASCII = 0x25, START_ISO = 0xA5, START_EIA = 0x0B };

// The space in ISO code: what a byte without an ISO code goes out as.
enum { ISO_SPACE = 0xA0 };

extern const int16_t eia_encode_table[128];
extern const int16_t eia_decode_table[256];

// Returns c with 0x80 added when its low 8 bits hold an odd number of ones.
int16_t even_parity(int16_t c);

// Returns the ISO code of the byte c: even_parity of a 7-bit character,
// the ISO space for a byte with bit 7 set (double-byte text in a comment),
// which has no ISO code.
int16_t iso_code(uint8_t c);

// Returns the EIA code of c, 0x10 (EIA space) for anything outside 0..127.
int16_t eia_encode(int16_t c);

// Returns the ASCII character of the received EIA byte b (0..255).
int16_t eia_decode(int16_t b);
