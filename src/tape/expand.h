// Sub-program expansion and the macro file.
//
// A send with expansion goes in two steps. expand_prepare walks the part
// program and, recursively, the files its call lines name ("(C name" or
// "&?name" calls by N number, "(CC name", "&&name" or "&Cname" by O
// number), and writes the program as it will go out, the called files
// inlined, into a snapshot: a scratch file of the working directory that
// has no name where the host allows (tape/expand_snapshot.h). Every file is
// read then and only then, and every check is made then, before the first
// byte. expand_send_prepared sends the snapshot, to the tape or with -S in
// protocol A blocks; what was checked is what goes out, whatever happens
// to the files meanwhile.
// expand_file (declared in tape/protocol_b.h) does both for one send.
//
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
// A restart from one of the program's blocks (tape/restart.h) sees each
// piece of text twice: as the walk writes it into the snapshot, with the
// top-level line it stands at (restart_scan_text), and as the send puts it
// out (restart_send_text, which drops what comes before the restart block
// and adds the preamble). Both see the same text, so the block the scan
// found is the block the send restarts at. Outside a restart both let
// everything through.
//
//   expand_prepare         the walk: checks and the snapshot
//   expand_send_prepared   the snapshot sent
//   expand_release         the snapshot removed
//   macro_expand           argument list -> pairs and repeat count
//   substitute_word        one pair applied to one line, length evened
//   expand_reset           closes what a stopped expansion left open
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

// Walks the top-level file name and every file it calls and prepares the
// program as the send will put it out (in the run's settings: -S blocks,
// comments, L-form headers, the tape code whose characters are checked).
// from_peer: a peer's request named the file, which then opens only as a
// plain file of the working directory. The files a program calls open
// only so in the tape server and the protocol A server, whose programs may
// have come from the line. Returns 0, or -1 after the messages of the
// failure (the file and line of a failed call); nothing is prepared then.
int16_t expand_prepare(const char* name, int16_t from_peer);

// Sends the prepared program, to the tape or with -S in protocol A
// blocks, each piece through the restart; the top-level file's FILE and
// START lines and the messages of the called files are shown where they
// stand. The progress display runs against what the snapshot holds (a
// restart's against what the restart sends). Returns 0, or -1 when the
// output stopped (a line error, a break code, a block the peer refused) or
// the snapshot could not be read. May be called again for another send of
// the same program.
int16_t expand_send_prepared(void);

// Removes the prepared program (nothing when there is none).
void expand_release(void);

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
// arguments give a number). Returns 0, or -1 after the message when
// MCATMAC cannot be opened or read, an entry is missing or the text grows
// too long (the call is not made then). Called by the walk for each call
// line that has arguments.
int16_t macro_expand(const char* args, int16_t* repeat, subst_pairs* out);

// Replaces the first word of line that matches from by to (each used up to
// SUBST_TEXT_MAX characters) within the size bytes (at least 4) of its
// buffer, then ends the line after its first LF, padded to an even length;
// a result too long for the buffer is cut, its LF kept. Lines holding "("
// are left alone. Called by the walk for each pair.
void substitute_word(char* line, uint16_t size, const char* from, const char* to);

// Closes the files of a walk that a fatal stop broke off, empties the
// chain and removes the prepared program. Called by tests between runs.
void expand_reset(void);
