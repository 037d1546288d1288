// Sub-program expansion and the macro file.
//
// expand_file (declared in tape/protocol_b.h) sends a part program line by
// line and inlines the files its call lines name, recursively: "(C name" or
// "&?name" calls by N number, "(CC name", "&&name" or "&Cname" by O number.
// A call line may carry arguments after the name; macro_expand turns them,
// with the entries of the macro file MCATMAC, into substitution pairs and a
// repeat count, and substitute_word applies one pair to a line of the
// called file.
//
// The open files form one chain of static records (name and line buffer a
// level), so the recursion itself costs little stack and a call of a file
// already open in the chain, or one nested deeper than EXPAND_DEPTH_MAX,
// is refused as a loop.
//
//   macro_expand     argument list -> pairs and repeat count
//   substitute_word  one pair applied to one line, length evened
//   expand_reset     closes what a stopped expansion left open
#pragma once

#include <stdint.h>

enum {
    EXPAND_LINE_SIZE = 1024,  // a line of up to 1023 characters and its NUL
    EXPAND_DEPTH_MAX = 16,    // calls nested below the top-level file
    SUBST_TEXT_MAX = 63,      // longest from-pattern or replacement used
    SUBST_PAIRS_MAX = 32,     // pairs applied to one called file
    MACRO_RESULT_MAX = 255    // longest joined argument text
};

// The pairs of one call line: the joined argument text, cut into pieces,
// and the list from, to, from, to, ... ended by an empty from-pattern.
struct macro_pairs {
    char text[MACRO_RESULT_MAX + 2];
    const char* list[2 * SUBST_PAIRS_MAX + 1];
};

// Reads MCATMAC and turns the argument text of a call line into pairs
// stored in out; sets *repeat (1 unless the arguments give a number).
// Returns out's list. Every error ends the run through the fatal stop.
// Called by expand_file for each call line that has arguments.
const char* const* macro_expand(const char* args, int16_t* repeat, macro_pairs* out);

// Replaces the first word of line that matches from by to (each used up to
// SUBST_TEXT_MAX characters), keeping within size bytes, then evens the
// length of the line up to its first LF. Lines holding "(" are left alone.
// Called by expand_file for each pair.
void substitute_word(char* line, uint16_t size, const char* from, const char* to);

// Closes the files of an expansion that a fatal stop broke off and empties
// the chain. Called by tests between runs.
void expand_reset(void);
