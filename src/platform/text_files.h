// The text files and the directory search that the POSIX and the Windows
// hosts share: stdio streams in binary mode with the DOS text conversion,
// the DOS rule for "*" and "?", and the sorted list of names a search
// found. Each host supplies what asks its file system: whether a name is a
// plain file, a file's size, and the listing of a directory
// (plat_file_size, plat_find_first).
#pragma once

#include <stdint.h>
#include <stdio.h>

// Returns true when name is a plain file (not a directory or a device).
// Supplied by the host.
bool host_plain_file(const char* name);

// The fopen mode of a PLAT_READ, PLAT_WRITE or PLAT_APPEND stream: binary,
// and not handed on to a command run from the console. Supplied by the
// host.
const char* host_open_mode(int16_t mode);

// Opens name as plat_file_open does with PLAT_NO_LINK: never through a
// link, an ordinary file only, and with PLAT_WRITE no file emptied that
// another name shares or another user owns. Returns the stream or nullptr.
// Supplied by the host.
FILE* host_open_plain(const char* name, int16_t mode);

// Returns true when name matches pattern ("*" any run, "?" one character,
// case ignored).
bool text_name_matches(const char* pattern, const char* name);

// The names found by the host's plat_find_first: emptied, filled, sorted,
// then given out one by one by text_found_next and plat_find_next.
void text_found_clear(void);
void text_found_add(const char* name);
void text_found_sort(void);
int16_t text_found_next(char* name, int16_t size);

// Takes an open stdio stream (binary mode) as a text file. Returns its
// handle, or -1 when every handle is taken (the stream stays the caller's).
int16_t text_stream_adopt(FILE* fp);

// The stdio stream of a handle, or nullptr. For the host's plat_file_commit.
FILE* text_stream_file(int16_t handle);

// How a host makes a file under a name no entry had: a stream open for
// writing, or nullptr, with taken set when an entry already has the name.
// base is the name alone; context says where (the host's).
typedef FILE* (*text_create_new_fn)(const char* base, void* context, bool* taken);

// Creates a reception's new file under the first free name of temp_name.h
// and stores its path, dir (empty, or ending in its separator) and the
// name, in name (size bytes with the NUL). Returns the handle, or -1 with
// nothing left behind. Serves the hosts' plat_beside_create.
int16_t text_create_numbered(const char* dir, char* name, int16_t size,
                             text_create_new_fn create_new, void* context);
