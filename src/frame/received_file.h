// The file a reception writes: a new file beside its target, put in place
// of the target only when the reception has ended well and the data is on
// the disk. A reception that fails leaves the target as it was and keeps
// what arrived under the new file's own name, which the log reports (an
// empty one is removed). A device named as the target is written in place.
// One reception is open at a time.
//
//   received_file_open   creates the new file
//   received_file_close  ends the reception: in place, or kept
//   received_file_end    the first half of close: on the disk, or kept
//   received_file_place  the second half: under a name of the caller's
//   received_file_keep   reports the file kept under its own name
//   received_file_stop   ends an open reception at the end of the run
//   received_file_where  where what arrived now lies
#pragma once

#include <stdint.h>

enum received_end {
    RECEIVED_OK = 0,             // the data is whole on the disk (and in place)
    RECEIVED_WRITE_FAILED = -1,  // the data did not all reach the disk
    RECEIVED_KEPT = -2           // the reception failed or the file could not be put in place
};

// Returns the handle to write to, or -1 when the file cannot be created.
// With stop_ends_well 1 a run that ends during the reception counts as its
// good end (a reception without a stop code). Called by every receiver.
int16_t received_file_open(const char* target, int16_t stop_ends_well);

// Ends the reception: with well 1 the file is put in place of its target.
// Returns a received_end. Called by the receivers.
int16_t received_file_close(int16_t well);

// Writes out and closes the file. Returns RECEIVED_OK when well is 1 and
// the data is on the disk; otherwise the file has been kept (reported) or,
// empty, removed, and a received_end says why.
int16_t received_file_end(int16_t well);

// Puts the file ended by received_file_end under name, replacing a file of
// that name unless new_only is 1. Returns 0, or -1 with the file still
// under its own name (nothing reported).
int16_t received_file_place(const char* name, int16_t new_only);

// Reports that what arrived lies under the new file's own name and the
// target was left as it was.
void received_file_keep(void);

// Ends a reception still open as the end of the run finds it. Called by
// clean_exit.
void received_file_stop(void);

// The name under which the last reception's data lies, or null when
// nothing arrived.
const char* received_file_where(void);
