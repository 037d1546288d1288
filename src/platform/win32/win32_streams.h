// The standard handles of a Windows host.
//
// A standard handle that the parent left out, or one that names nothing,
// could later be the number of a handle korta opens (the serial port's),
// which would then be read as keys or written as the screen; a handle on
// NUL holds each such place before anything else is opened.
#pragma once

// Puts a handle on NUL in place of each standard handle (input, output,
// error) that is missing or invalid. Called first by main.
void win32_standard_handles_fill(void);
