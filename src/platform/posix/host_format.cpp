// The line format and speed of the host back end in termios terms.
#include "platform/posix/host_line.h"

// Maps the line control byte to cflag bits and counts the character's length in half bits, so that
// 1.5 stop bits stay a whole number.
host_format host_format_from_lcr(uint8_t lcr)
{
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    const int16_t data_bits = static_cast<int16_t>(5 + (lcr & 0x03));
    host_format f{};
    f.cflag = sizes[lcr & 0x03];
    int16_t stop_half_bits = 2;
    if (lcr & 0x04) {
        f.cflag |= CSTOPB;
        stop_half_bits = data_bits == 5 ? 3 : 4;
    }
    // Bits 4 and 5 matter only inside this branch: 0x33 sets no parity flag at all.
    if (lcr & 0x08) {
        f.parity = 1;
        f.cflag |= PARENB;
        const bool even = (lcr & 0x10) != 0;
        if (lcr & 0x20) {
            // Stick parity: the bit is always 1 (mark) with odd, 0 (space) with even.
            f.cflag |= CMSPAR;
            if (!even)
                f.cflag |= PARODD;
        } else if (!even) {
            f.cflag |= PARODD;
        }
    }
    // The 1 is the start bit: 0x1B, 8 data bits with even parity, gives 2 * (1 + 8 + 1) + 2 = 22.
    f.half_bits = static_cast<int16_t>(2 * (1 + data_bits + f.parity) + stop_half_bits);
    return f;
}

namespace {

struct speed_entry {
    int32_t bits;
    speed_t constant;
};

const speed_entry speed_table[] = {
    {75, B75},     {150, B150},   {300, B300},   {600, B600},     {1200, B1200},
    {2400, B2400}, {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
};

}  // namespace

speed_t host_speed_constant(int32_t speed)
{
    for (const speed_entry& e : speed_table)
        if (e.bits == speed)
            return e.constant;
    // B0 is the termios hang-up value, so a caller must test for it before setting a speed.
    return B0;
}

int32_t host_speed_value(speed_t constant)
{
    for (const speed_entry& e : speed_table)
        if (e.constant == constant)
            return e.bits;
    // Known for reading back only: host_speed_constant still answers B0 for 57600.
    static const speed_entry faster[] = {{57600, B57600}, {115200, B115200}, {230400, B230400}};
    for (const speed_entry& e : faster)
        if (e.constant == constant)
            return e.bits;
    return 0;
}
