// The text rules of Windows names.
#include "platform/win32/win32_names.h"

#include <string.h>

#include "platform/platform.h"

namespace {

char folded(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether the first len bytes of text spell word (upper case), case ignored.
bool spells(const char* text, size_t len, const char* word)
{
    if (len != strlen(word))
        return false;
    for (size_t i = 0; i < len; ++i)
        if (folded(text[i]) != word[i])
            return false;
    return true;
}

// The part Windows compares with the device names: the last part of the
// name up to its first "." or ":", without the spaces before it ("NUL .NC"
// is the null device).
size_t device_stem_length(const char* base)
{
    size_t len = strcspn(base, ".:");
    while (len > 0 && base[len - 1] == ' ')
        --len;
    return len;
}

// A port's number: 1 to 9, or the superscript 1, 2 or 3 that Windows also
// takes (ISO 8859-1 B9, B2 and B3, as one byte of the ANSI code page or
// in UTF-8).
bool port_number(const char* digits, size_t len)
{
    const unsigned char* d = reinterpret_cast<const unsigned char*>(digits);
    if (len == 1 && d[0] >= '1' && d[0] <= '9')
        return true;
    const unsigned char* superscript = len == 1 ? d : len == 2 && d[0] == 0xC2 ? d + 1 : nullptr;
    return superscript != nullptr &&
           (*superscript == 0xB9 || *superscript == 0xB2 || *superscript == 0xB3);
}

// Windows keeps the DOS device names in every directory, whatever the
// extension: "NUL.NC" and "NUL .NC" are the null device.
bool reserved_device_name(const char* base)
{
    static const char* const devices[] = {"CON",    "PRN",    "AUX",    "NUL",
                                          "CLOCK$", "CONIN$", "CONOUT$"};
    size_t len = device_stem_length(base);
    for (const char* device : devices)
        if (spells(base, len, device))
            return true;
    bool port = len >= 4 && (spells(base, 3, "COM") || spells(base, 3, "LPT"));
    return port && port_number(base + 3, len - 3);
}

// Windows drops trailing dots and spaces from the last part of a name, and
// reads a ":" after the drive as the start of a stream's name: such a name
// reaches another file than the one it spells.
bool read_as_another(const char* name, const char* base)
{
    size_t len = strlen(base);
    bool dots_only = strspn(base, ".") == len;
    if (len > 0 && !dots_only && (base[len - 1] == '.' || base[len - 1] == ' '))
        return true;
    for (const char* p = name; *p != '\0'; ++p)
        if (*p == ':' && p != name + 1)
            return true;
    return false;
}

}  // namespace

size_t win32_directory_length(const char* name)
{
    size_t end = 0;
    for (size_t i = 0; name[i] != '\0'; ++i)
        if (name[i] == '\\' || name[i] == '/' || name[i] == ':')
            end = i + 1;
    return end;
}

int16_t win32_name_rule(const char* name)
{
    const char* base = name + win32_directory_length(name);
    if (read_as_another(name, base))
        return PLAT_NAME_INVALID;
    if (reserved_device_name(base))
        return PLAT_NAME_DEVICE;
    return PLAT_NAME_NONE;
}
