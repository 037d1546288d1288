// printf-style formatting into a bounded buffer, for the DOS C library.
//
// Serves the conversions korta's messages use: %d %i %u %x %X %c %s %%,
// with the length letters l and h, the flags '-' and '0', a width (digits
// or '*') and a precision for strings and numbers. int and long are both
// 32 bits on the DOS target. Kept apart from the C-library names so that
// the host's tests can compare it with the host's own formatter.
#pragma once

#include <stdarg.h>
#include <stddef.h>

// Formats into buf (at most size bytes with the NUL) and returns the length
// the whole text would have, as vsnprintf does. Called by vsnprintf.
int text_vformat(char* buf, size_t size, const char* format, va_list args);
