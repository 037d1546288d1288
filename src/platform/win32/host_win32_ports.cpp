// The Windows host line's format, port names and the list of COM ports.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "platform/win32/host_win32.h"

namespace {

// The number of "COMn" (case ignored), or -1 for another name.
long port_number(const char* name)
{
    // The digit check keeps out what strtol would accept by itself, such as a sign or a space; the
    // end check keeps out a tail. "com12" gives 12, while "COM", "COM-1" and "COM7x" all give -1.
    if (_strnicmp(name, "COM", 3) != 0 || !isdigit(static_cast<unsigned char>(name[3])))
        return -1;
    char* end = nullptr;
    long n = strtol(name + 3, &end, 10);
    return *end == '\0' ? n : -1;
}

bool known(char (*names)[32], int16_t n, const char* name)
{
    for (int16_t i = 0; i < n; ++i)
        if (_stricmp(names[i], name) == 0)
            return true;
    return false;
}

// Appends name and counts it, or leaves the list as it was when it is full, when name would not
// fit whole with its NUL (31 characters at most), or when it is already there in any case of
// letters.
void add_port(char (*names)[32], int16_t* n, int16_t max, const char* name)
{
    if (*n >= max || strlen(name) >= sizeof names[0] || known(names, *n, name))
        return;
    snprintf(names[*n], sizeof names[0], "%s", name);
    ++*n;
}

// Returns -1 only when the key cannot be opened. A key that opens but lists nothing gives 0, so
// the caller then does not turn to the DOS device names.
int16_t ports_from_registry(char (*names)[32], int16_t max)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return -1;
    int16_t n = 0;
    for (DWORD index = 0;; ++index) {
        char value_name[256];
        // Both lengths are in and out: the call overwrites them with what it stored, so they are
        // set again for each value.
        DWORD name_len = sizeof value_name;
        char data[32];
        // One byte is held back for the NUL put at data[data_len], as a registry string need not
        // carry its own.
        DWORD data_len = sizeof data - 1;
        DWORD type = 0;
        LONG r = RegEnumValueA(key, index, value_name, &name_len, nullptr, &type,
                               reinterpret_cast<BYTE*>(data), &data_len);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        // A value that is not a string, or whose data is too long for the buffer, is passed over
        // and the next index tried.
        if (r != ERROR_SUCCESS || type != REG_SZ)
            continue;
        data[data_len] = '\0';
        add_port(names, &n, max, data);
    }
    RegCloseKey(key);
    return n;
}

int16_t ports_from_dos_devices(char (*names)[32], int16_t max)
{
    static char all[65536];
    DWORD len = QueryDosDeviceA(nullptr, all, sizeof all);
    int16_t n = 0;
    // The names lie one after another, each with its NUL, and an empty one ends the list. A failed
    // query gives length 0, so the loop does not run.
    for (DWORD at = 0; at < len && all[at] != '\0'; at += static_cast<DWORD>(strlen(all + at)) + 1)
        if (port_number(all + at) >= 0)
            add_port(names, &n, max, all + at);
    return n;
}

}  // namespace

void host_win32_dcb_set(DCB* dcb, uint8_t lcr, int32_t speed)
{
    const int data_bits = 5 + (lcr & 0x03);
    dcb->DCBlength = sizeof *dcb;
    if (speed != 0)
        dcb->BaudRate = static_cast<DWORD>(speed);
    dcb->ByteSize = static_cast<BYTE>(data_bits);
    // For example 0x03 gives 8 data bits, no parity, one stop bit; 0x1B adds even parity; 0x04
    // gives 5 data bits with 1.5 stop bits.
    dcb->StopBits = (lcr & 0x04) ? (data_bits == 5 ? ONE5STOPBITS : TWOSTOPBITS) : ONESTOPBIT;
    const bool even = (lcr & 0x10) != 0;
    // With stick parity the even bit picks the constant level instead: 0x2B gives mark, 0x3B
    // space.
    if (!(lcr & 0x08))
        dcb->Parity = NOPARITY;
    else if (lcr & 0x20)
        dcb->Parity = even ? SPACEPARITY : MARKPARITY;
    else
        dcb->Parity = even ? EVENPARITY : ODDPARITY;
    dcb->fBinary = TRUE;
    dcb->fParity = (lcr & 0x08) ? TRUE : FALSE;
    dcb->fOutxCtsFlow = FALSE;
    dcb->fOutxDsrFlow = FALSE;
    dcb->fDtrControl = DTR_CONTROL_ENABLE;
    dcb->fDsrSensitivity = FALSE;
    dcb->fTXContinueOnXoff = TRUE;
    dcb->fOutX = FALSE;
    dcb->fInX = FALSE;
    dcb->fErrorChar = FALSE;
    dcb->fNull = FALSE;
    dcb->fRtsControl = RTS_CONTROL_ENABLE;
    // Otherwise the driver would end all reads and writes at a line error until ClearCommError is
    // called.
    dcb->fAbortOnError = FALSE;
}

int16_t host_win32_half_bits(const DCB& dcb)
{
    const int parity = dcb.Parity != NOPARITY ? 1 : 0;
    const int stop_half_bits = dcb.StopBits == TWOSTOPBITS    ? 4
                               : dcb.StopBits == ONE5STOPBITS ? 3
                                                              : 2;
    // Half bits keep 1.5 stop bits whole. The 1 is the start bit: 8 data bits, no parity and one
    // stop bit give 2 * 9 + 2 = 20, which is 10 bits.
    return static_cast<int16_t>(2 * (1 + dcb.ByteSize + parity) + stop_half_bits);
}

int16_t host_win32_format_taken(const DCB& wanted, const DCB& got)
{
    return wanted.BaudRate == got.BaudRate && wanted.ByteSize == got.ByteSize &&
                   wanted.Parity == got.Parity && wanted.StopBits == got.StopBits
               ? 1
               : 0;
}

const char* host_win32_reason(DWORD error)
{
    // The text stays valid only until the next call, which overwrites it.
    static char text[160];
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD len = FormatMessageA(flags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                               text, sizeof text, nullptr);
    if (len == 0)
        len = FormatMessageA(flags, nullptr, error, 0, text, sizeof text, nullptr);
    if (len == 0)
        snprintf(text, sizeof text, "system error %lu", static_cast<unsigned long>(error));
    size_t end = strlen(text);
    while (end > 0 && strchr("\r\n .", text[end - 1]) != nullptr)
        text[--end] = '\0';
    return text;
}

int16_t host_win32_device_path(const char* name, char* path, size_t size)
{
    const bool device = strncmp(name, "\\\\.\\", 4) == 0 || strncmp(name, "\\\\?\\", 4) == 0;
    int written =
        device ? snprintf(path, size, "%s", name) : snprintf(path, size, "\\\\.\\%s", name);
    // snprintf returns the length the whole path needs, so size or more means it was cut.
    return written < 0 || static_cast<size_t>(written) >= size ? -1 : 0;
}

const char* host_win32_port_name(const char* path)
{
    return strncmp(path, "\\\\.\\", 4) == 0 ? path + 4 : path;
}

int16_t host_win32_sort_ports(char (*names)[32], int16_t n)
{
    struct entry {
        long number;
        char name[32];
    };
    entry sorted[64];
    int16_t count = n < 64 ? n : 64;
    for (int16_t i = 0; i < count; ++i) {
        long number = port_number(names[i]);
        // Names without a number get the largest long, and the stable sort keeps them in their
        // order.
        sorted[i].number = number < 0 ? 0x7FFFFFFF : number;
        memcpy(sorted[i].name, names[i], sizeof sorted[i].name);
    }
    std::stable_sort(sorted, sorted + count,
                     [](const entry& a, const entry& b) { return a.number < b.number; });
    for (int16_t i = 0; i < count; ++i)
        memcpy(names[i], sorted[i].name, sizeof names[i]);
    return count;
}

int16_t host_win32_serial_ports(char (*names)[32], int16_t max)
{
    int16_t n = ports_from_registry(names, max);
    if (n < 0)
        n = ports_from_dos_devices(names, max);
    return host_win32_sort_ports(names, n);
}
