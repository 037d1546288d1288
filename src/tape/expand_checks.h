// The checks of a program's text that the walk through the call tree makes
// before a send with expansion: what the controller would cut short or
// read differently from the file.
//
// A "%" ends the program on the controller wherever it stands, a comment
// included, so every line that holds one must be a "%" line. A character
// the line's code has no code for (a byte with bit 7 set in ISO and in
// protocol A frames, "=", "[" or a lower-case letter in EIA...) reaches the
// controller as another: inside a comment that is the documented
// substitution, outside one the program would change.
#pragma once

#include <stdint.h>

// Returns true when line, up to its LF, is "%" and blanks (space, tab) only.
bool percent_line_alone(const char* line);

// Returns the column (from 1) of the first character of text, outside the
// comments "(" to ")" of each of its lines, that reaches the controller as
// another in the run's code, or 0 when there is none. A tab that arrives as
// a blank counts as carried.
int16_t uncarried_column(const char* text);

// Reports the character at column of text in file name, line line_no:
// " CODE_ERR name LINE n COLUMN c: "=" GOES OUT AS A BLANK IN EIA".
void report_uncarried(const char* name, int16_t line_no, const char* text, int16_t column);
