// The file a reception writes: a new file beside its target, put in place
// only when the reception has ended well, holds data and is on the disk. A
// reception that fails leaves the target as it was and keeps what arrived
// under the new file's own name, which the log reports; one that brought
// nothing leaves nothing and replaces nothing. A good end goes through the
// reception's naming rule, on every way it can come (the peer's end, a
// line's end or the operator's, for a reception without a stop code). A
// device named as the target is written in place. One reception is open
// at a time.
//
//   received_file_open   creates the new file, with the naming rule
//   received_file_write  stores received text
//   received_file_close  ends the reception: in place, or kept
//   received_file_place  puts the file under a name (for a naming rule)
//   received_file_keep   reports the file kept under its own name
//   received_file_stop   ends an open reception at the end of the run
//   received_file_where  where what arrived now lies
#pragma once

#include <stdint.h>

enum received_end {
    RECEIVED_OK = 0,             // the data is whole on the disk (and in place)
    RECEIVED_WRITE_FAILED = -1,  // the data did not all reach the disk
    RECEIVED_KEPT = -2,          // the reception failed or the file could not be put in place
    RECEIVED_EMPTY = -3          // nothing arrived: nothing was put in place
};

// A naming rule: puts a file that ended well under the name the rule
// gives, with received_file_place and the rule's own messages, beside
// target. Returns a received_end (RECEIVED_KEPT after received_file_keep).
typedef int16_t (*received_namer)(const char* target);

// Returns the handle of the new file, or -1 when it cannot be created (a
// target that is a link is never written through). With stop_ends_well 1
// a run that ends during the reception counts as its good end (a reception
// without a stop code). namer null: the file takes target's place; else it
// goes where namer puts it, never over an existing file. Called by every
// receiver.
int16_t received_file_open(const char* target, int16_t stop_ends_well, received_namer namer);

// Stores len bytes of text. Returns the number taken, len when all.
int16_t received_file_write(const char* text, int16_t len);

// Ends the reception: with well 1 and data stored the file is put in place
// (or where the naming rule puts it). Returns a received_end. Called by the
// receivers.
int16_t received_file_close(int16_t well);

// Puts the ended file under name (in target's directory: name is target's
// directory part and a name of its own), replacing a file of that name
// unless new_only is 1. Returns 0, or -1 with the file still under its own
// name (nothing reported). Called by naming rules.
int16_t received_file_place(const char* name, int16_t new_only);

// Reports that what arrived lies under the new file's own name, and where
// the old file now is. Called by naming rules.
void received_file_keep(void);

// Ends a reception still open as the end of the run finds it. Called by
// clean_exit and by a line start-up that ends the run.
void received_file_stop(void);

// The name under which the last reception's data lies, or null when
// nothing arrived.
const char* received_file_where(void);
