// The program number of a received program, read from its text as it is
// stored: the first "O" or ":" followed by digits after the first "%",
// outside comments and not inside a word (the "O1" of "GOTO1" and the ":11"
// of "20:11" are none).
//
//   program_number_reset  forgets what was read
//   program_number_scan   reads stored text, chunk by chunk
//   program_number        the number found, as "O1234"
#pragma once

#include <stdint.h>

// At most this many digits make a number; a longer run is none.
enum { PROGRAM_NUMBER_DIGITS = 8 };

// Forgets the text read so far. Called as a reception starts.
void program_number_reset(void);

// Reads len more bytes of the stored text. Called by the protocol B
// receive for every piece it stores.
void program_number_scan(const char* text, uint16_t len);

// Returns "O" and the digits of the number found, or null when the text
// read so far holds none.
const char* program_number(void);
