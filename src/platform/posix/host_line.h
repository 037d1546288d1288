// Pieces of the POSIX host line that stand on their own: the line format
// and speed in termios terms, and the list of the host's serial devices in
// the order the channels count them.
//
// The POSIX back end itself (host_termios.cpp) opens the device and serves
// the shared part of the host line (host_port.h), which paces, pumps and
// installs the six line operations.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <termios.h>

// The termios form of an 8250 line control byte.
struct host_format {
    tcflag_t cflag;     // CSIZE, CSTOPB, PARENB, PARODD, CMSPAR bits
    int16_t half_bits;  // length of one character on the wire in half bits
    int16_t parity;     // 1 when a parity bit is sent and checked
};

// The c_cflag bits that host_format_from_lcr decides.
const tcflag_t host_format_cflag_mask = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;

// Returns the termios form of the line control byte: bits 0-1 word length
// 5..8, bit 2 two stop bits (1.5 at 5 bits), bit 3 parity, bit 4 even,
// bit 5 stick parity. Bits 6 and 7 (break, divisor latch) are ignored.
host_format host_format_from_lcr(uint8_t lcr);

// Returns the termios speed constant for bits per second, or B0 when the
// speed is not one of 75..38400 of the line's speed list.
speed_t host_speed_constant(int32_t speed);

// Returns the bits per second of a termios speed constant, 0 if unknown.
int32_t host_speed_value(speed_t constant);

// Fills paths (max entries of size bytes) with the serial devices under
// dev_dir: ttyUSB*, then ttyACM*, then the ttyS* that have a real UART
// (sys_dir/ttySn/type not 0, or TIOCGSERIAL when there is no such file),
// each group in numeric order. Returns the number found. Called by
// line_open_host with "/dev" and "/sys/class/tty".
int16_t host_serial_devices(const char* dev_dir, const char* sys_dir, char (*paths)[256],
                            int16_t max);
