// How DOS reads a file name, as far as the name alone and the directory
// entry tell: where its directory part ends, the names DOS cannot hold as
// written (longer than 8.3, or with a character DOS refuses), the device
// names it keeps in every directory, and what a found entry's attribute
// says. Plain rules with no DOS call, so that they are the same wherever
// they are built and checked; plat_name_kind asks DOS for the entry.
//
//   dos_name_base     the name after its drive and directories
//   dos_name_rule     invalid, a device, or for the directory to say
//   dos_found_kind    the kind of an entry find first found
#pragma once

#include <stdint.h>

// Returns the part of name after its last "\", "/" or the drive's ":".
// Called by the DOS files.
const char* dos_name_base(const char* name);

// Returns PLAT_NAME_INVALID for a name DOS cannot hold as written,
// PLAT_NAME_DEVICE for a DOS device name, else PLAT_NAME_NONE: the
// directory decides. Called by plat_name_kind.
int16_t dos_name_rule(const char* name);

// Returns the plat_name_kind of an entry that find first (4Eh) found with
// the attribute byte attribute. Called by plat_name_kind.
int16_t dos_found_kind(uint8_t attribute);
