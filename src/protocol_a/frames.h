// Protocol A frames: the frame on the wire and the five frame operations.
//
// A frame is a two-digit hexadecimal check field, a three-letter token, an
// optional data field and ETX (0x03); nothing precedes or follows it. The
// check is the 8-bit sum of every byte from the token up to and including
// the ETX. Only the data field of a DAT frame carries even parity. Every
// wait polls the operator console, so the operator can always end it.
//
//   token_code       the tokens and the codes the messages print as "fst="
//   frame_status     the result of reading a frame
//   read_byte_timed  the next received byte, or -1 after a limit
//   frame_check      verifies and stamps the check field
//   frame_send       builds and writes a frame for a token and a text
//   frame_send_data  builds and writes a DAT frame from a counted block
//   frame_read       waits for and reads one frame
#pragma once

#include <stdint.h>

enum token_code {
    TOKEN_SYN = 0,
    TOKEN_RDY = 1,
    TOKEN_RST = 2,
    TOKEN_ALM = 3,
    TOKEN_SAT = 5,
    TOKEN_GTD = 6,
    TOKEN_RTY = 7,
    TOKEN_DAT = 8,
    TOKEN_SET = 9,
    TOKEN_EOD = 10,
    TOKEN_WAT = 12,
    TOKEN_RTD = 13,
    TOKEN_ARS = 14,
    TOKEN_NONE = 99
};

enum frame_status { FRAME_OK = 0, FRAME_BAD = -1, FRAME_NONE = 99 };

enum {
    FRAME_SIZE = 4096,       // the largest frame
    FRAME_DATA_MAX = 4090,   // the largest data field
    FRAME_DATA_SIZE = 4091,  // a caller's data buffer: data field and NUL
    FRAME_ETX = 0x03
};

// Returns the next received byte 0..255, or -1 once limit seconds have
// passed since the transmitter became empty. Called by frame_read.
int16_t read_byte_timed(int16_t limit);

// Returns 0 when the check field (positions 0 and 1) matches the sum over
// the frame's first size bytes, -1 when not or when no ETX is among them;
// stamps the computed field either way. Called by the writers and the reader.
int16_t frame_check(uint8_t* frame, uint16_t size);

// Builds the frame for token (text is the data field of GTD, RTD and DAT;
// null counts as empty) and writes it. Called by every protocol A session.
void frame_send(int16_t token, const char* text);

// Writes a DAT frame of len bytes (carriage returns kept) and sets *lines to
// the number of line feeds among them. Called by the block send.
void frame_send_data(const char* data, int16_t len, int16_t* lines);

// Waits for one frame and sets *status (frame_status) and *token
// (token_code); when a frame was read also data (NUL-terminated, at least
// FRAME_DATA_SIZE bytes) and *len. Called by every protocol A session.
void frame_read(int16_t* status, char* data, int16_t* len, int16_t* token);
