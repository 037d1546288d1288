// Temporary stand-ins, only so that the frame tests link while the protocol A
// routines and sub-program expansion are not in the tree. They are weak, so
// a real definition wins as soon as it is linked. No frame test reaches
// them. Remove once the real ones land.
#include <stdlib.h>

#include "line/line.h"
#include "protocol_a/protocol_a.h"
#include "tape/protocol_b.h"

__attribute__((weak)) void protocol_a_send(void) { abort(); }
__attribute__((weak)) void protocol_a_receive(void) { abort(); }
__attribute__((weak)) void protocol_a_server(void) { abort(); }
__attribute__((weak)) int16_t expand_file(const char*, int16_t, int16_t, int16_t,
                                          const char* const*) { abort(); }
