// File names that the peer chooses may only name files of the current
// directory: no directory part, no drive, not "." or "..".
#pragma once

#include <stdint.h>

// Returns 1 when name is a plain name of the current directory, else 0.
// Called for every name the peer sends in GTD or RTD.
int16_t local_name_ok(const char* name);
