// The two help texts of the command line.
//
// Each text is a list of lines, stored once as UTF-8 and once as Shift JIS;
// show_help_ja / show_help_en (run_config.h) write the variant the host's
// console reads.
#pragma once

#include <stdint.h>

// Returns the null-ended lines of the English (english 1) or Japanese help
// text, in Shift JIS when sjis is 1 (always on the DOS build), else in
// UTF-8. Called by the help writers.
const char* const* help_lines(int16_t english, int16_t sjis);
