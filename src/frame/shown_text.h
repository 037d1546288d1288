// Text from the peer as a terminal is to show it.
//
// A peer's bytes may hold terminal control sequences (moving the cursor,
// retitling the window, asking the terminal to answer as if typed); shown
// raw they would act on the operator's terminal. Shown, each byte that
// could begin or carry such a sequence becomes "\xNN" (two upper-case hex
// digits); the rest stays as it is.
//
//   SHOWN_DATA  a program's text, the monitor's echo: printable ASCII, LF,
//               CR and TAB stay; every other byte is escaped (an NC program
//               is 7-bit text: a byte with bit 7 set has no ISO code).
//   SHOWN_NAME  a name inside a message: printable ASCII and the bytes of
//               the host's characters stay; C0 controls, DEL and the two
//               bytes of a UTF-8 C1 control (C2 80 to C2 9F) are escaped.
//
//   shown_escaped  whether one byte of a text is escaped
//   shown_text     the shown form of a text, as far as it fits
#pragma once

#include <stdint.h>

enum shown_kind { SHOWN_DATA = 0, SHOWN_NAME = 1 };

// The length of one escape, "\xNN".
enum { SHOWN_ESCAPE_LEN = 4 };

// Returns 1 when the byte text[at] of text[0..len) is shown as "\xNN" under
// kind, else 0. Called by shown_text and the checks of peer names.
int16_t shown_escaped(const char* text, uint16_t len, uint16_t at, int16_t kind);

// Writes the shown form of text[0..len) to out (size bytes, no NUL added),
// as many whole bytes' forms as fit; sets *taken to the bytes of text
// written. Returns the bytes written to out. Called by the monitor's echo
// and the messages that show a peer's name.
uint16_t shown_text(const char* text, uint16_t len, int16_t kind, char* out, uint16_t size,
                    uint16_t* taken);
