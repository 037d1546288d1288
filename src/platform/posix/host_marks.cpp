// The PARMRK parse of the termios back end.
#include "platform/posix/host_marks.h"

#include "line/host_port.h"

namespace {

enum { PLAIN = 0, AFTER_FF = 1, AFTER_FF_00 = 2 };

}  // namespace

// A read that ends in 0xFF delivers nothing for it; *state lets the next call finish the mark.
void host_marks_receive(host_port* port, int16_t* state, uint8_t error_kind, const uint8_t* bytes,
                        size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = bytes[i];
        if (*state == AFTER_FF) {
            *state = b == 0x00 ? AFTER_FF_00 : PLAIN;
            // So 0xFF 0xFF yields one plain 0xFF.
            if (b != 0x00)
                host_port_receive(port, b, 0);
        } else if (*state == AFTER_FF_00) {
            *state = PLAIN;
            // Taken whatever its value: 0xFF here is the damaged byte, not the start of a new
            // mark.
            host_port_receive(port, b, error_kind);
        } else if (b == 0xFF) {
            *state = AFTER_FF;
        } else {
            host_port_receive(port, b, 0);
        }
    }
}
