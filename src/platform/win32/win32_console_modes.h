// The console settings and keys of the Windows host as plain values, apart
// from the calls that read and set them, so that they can be checked
// without a console.
#pragma once

#include <stdint.h>
#include <windows.h>

// The input mode of the run: no line editing, no echo, Ctrl-C as a byte
// (processed input off), no mouse or window events, quick edit off (a
// click would otherwise freeze the program while text is marked); the
// other flags as the console had them.
DWORD win32_raw_input_mode(DWORD saved);

// The output mode with virtual terminal sequences on.
DWORD win32_colour_output_mode(DWORD saved);

// Returns 1 when the help texts go out in Shift JIS: on a console whose
// output code page is 932. Every other console is switched to UTF-8 and
// gets UTF-8, as redirected output does.
int16_t win32_sjis_console(UINT output_code_page);

// The key byte an input record carries, or -1 when it carries none (a
// key released, a shift or arrow key, a mouse, focus, menu or size
// event). Sets repeat to the times the key was pressed (at least 1).
int16_t win32_key_of(const INPUT_RECORD& record, uint16_t* repeat);
