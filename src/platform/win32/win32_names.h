// How Windows reads a file name, as far as the name alone tells: where its
// directory part ends, the names it reads as another file (trailing dots
// and spaces dropped, a ":" stream) and the DOS device names it keeps in
// every directory. Plain text rules with no Windows call, so that they are
// the same wherever they are built and checked; plat_name_kind asks the
// file system the rest (what the entry is, a short alias).
//
//   win32_directory_length  where the directory part of a name ends
//   win32_name_rule         invalid, a device, or the file system's to say
#pragma once

#include <stddef.h>
#include <stdint.h>

// Returns the length of name's directory part (up to its last "\", "/" or
// the drive's ":"), 0 when it has none. Called by the Windows files.
size_t win32_directory_length(const char* name);

// Returns PLAT_NAME_INVALID for a name Windows reads as another,
// PLAT_NAME_DEVICE for a DOS device name, else PLAT_NAME_NONE: the file
// system decides. Called by plat_name_kind.
int16_t win32_name_rule(const char* name);
