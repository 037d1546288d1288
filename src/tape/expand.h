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
// The open files form one chain of static records (name and pairs a level)
// and share one line buffer, since a call line is finished with once the
// call is made; the recursion itself costs little stack. A call of a file
// already open in the chain, or one nested deeper than EXPAND_DEPTH_MAX,
// is refused as a loop.
//
//   macro_expand     argument list -> pairs and repeat count
//   substitute_word  one pair applied to one line, length evened
//   expand_reset     closes what a stopped expansion left open
#pragma once

#include <stdint.h>
#include <string.h>

enum {
    EXPAND_LINE_SIZE = 1024,  // a line of up to 1023 characters and its NUL
    EXPAND_DEPTH_MAX = 16,    // calls nested below the top-level file
    SUBST_TEXT_MAX = 63,      // longest from-pattern or replacement used
    SUBST_PAIRS_MAX = 32,     // pairs taken for one called file
    MACRO_RESULT_MAX = 255    // longest joined argument text
};

// The substitution pairs of one call: from-pattern and replacement in turn,
// each ended by NUL, the list ended by an empty from-pattern. The joined
// argument text and its LF always fit, so the room is that text's.
struct subst_pairs {
    char text[MACRO_RESULT_MAX + 2];
};

// Returns the replacement of the pair whose from-pattern starts at from.
inline const char* pair_to(const char* from) { return from + strlen(from) + 1; }

// Returns the from-pattern of the pair after the one at from; it is empty
// at the end of the list.
inline const char* pair_next(const char* from)
{
    const char* to = pair_to(from);
    return to + strlen(to) + 1;
}

// Reads MCATMAC and turns the argument text of a call line into at most
// SUBST_PAIRS_MAX pairs, stored in out; sets *repeat (1 unless the
// arguments give a number). Every error ends the run through the fatal
// stop. Called by expand_file for each call line that has arguments.
void macro_expand(const char* args, int16_t* repeat, subst_pairs* out);

// Replaces the first word of line that matches from by to (each used up to
// SUBST_TEXT_MAX characters) within the size bytes (at least 4) of its
// buffer, then ends the line after its first LF, padded to an even length;
// a result too long for the buffer is cut, its LF kept. Lines holding "("
// are left alone. Called by expand_file for each pair.
void substitute_word(char* line, uint16_t size, const char* from, const char* to);

// Closes the files of an expansion that a fatal stop broke off, empties
// the chain and gives the progress display back to show_progress. Called
// by tests between runs.
void expand_reset(void);
