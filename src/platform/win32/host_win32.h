// Pieces of the Windows host line that stand on their own: the line format
// as a DCB, port names and the list of the machine's COM ports in the
// order the channels count them.
//
// The back end itself (host_win32.cpp) opens the port and serves the shared
// part of the host line (host_port.h), which paces, pumps and installs the
// six line operations.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <windows.h>

// Sets the speed and the character format of an 8250 line control byte in
// dcb (bits 0-1 word length 5..8, bit 2 two stop bits, 1.5 at 5 bits, bit 3
// parity, bit 4 even, bit 5 stick parity), with no flow control and no
// character handling by the driver: DC1/DC3, RTS and the CTS gate are
// korta's own. speed 0 keeps the dcb's speed. DTR and RTS go on.
void host_win32_dcb_set(DCB* dcb, uint8_t lcr, int32_t speed);

// The length of one character of dcb's format on the wire, in half bits.
int16_t host_win32_half_bits(const DCB& dcb);

// Returns 1 when the driver took the speed and format of wanted.
int16_t host_win32_format_taken(const DCB& wanted, const DCB& got);

// The system's words for an error code, in English where Windows has them,
// without the closing period and line end ("Access is denied").
const char* host_win32_reason(DWORD error);

// Writes the device path of a port name into path: "COM7" gives \\.\COM7;
// a name that already begins with \\.\ or \\?\ is kept. Returns 0, or -1
// when it does not fit.
int16_t host_win32_device_path(const char* name, char* path, size_t size);

// The name of a port for the banner: the device path without \\.\.
const char* host_win32_port_name(const char* path);

// Sorts n port names ("COM3", "COM10", ...) by their number, names without
// one last; returns n.
int16_t host_win32_sort_ports(char (*names)[32], int16_t n);

// Fills names (max entries) with the machine's COM ports in number order:
// the registry's HARDWARE\DEVICEMAP\SERIALCOMM, or the DOS device names
// when that key is missing. Returns the number found.
int16_t host_win32_serial_ports(char (*names)[32], int16_t max);
