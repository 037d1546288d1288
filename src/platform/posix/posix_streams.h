// The standard descriptors of a POSIX host.
//
// Descriptors 0, 1 and 2 are the keyboard, standard output and the screen.
// One that the parent left closed would be taken by the first file korta
// opens (the wake pipe of its waits, the log, the serial line), which would
// then be read as keys or written as the screen; /dev/null holds each such
// place before anything else is opened.
#pragma once

// Opens /dev/null in place of each of descriptors 0, 1 and 2 that is
// closed; ends the process with 1 when it cannot. Called first by main.
void posix_standard_descriptors_fill(void);
