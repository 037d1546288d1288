// The rules of DOS names.
#include "platform/dos/dos_names.h"

#include "platform/platform.h"

namespace {

const char* const device_names[] = {"CON", "NUL", "AUX", "PRN", "CLOCK$"};

// The attribute bits of what find first found: a directory, and a
// character device (DOS answers a device's name with it, whether its
// driver is one of the standard devices or one the machine loaded, such
// as EMMXXXX0).
const uint8_t attribute_directory = 0x10;
const uint8_t attribute_device = 0x40;

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool name_char_ok(char c)
{
    static const char refused[] = " \"*+,/:;<=>?[\\]|";
    if (static_cast<uint8_t>(c) < 0x20)
        return false;
    for (const char* r = refused; *r != '\0'; ++r) {
        if (*r == c)
            return false;
    }
    return true;
}

// One to eight characters, then optionally "." and up to three.
bool fits_8_3(const char* base)
{
    int16_t len = 0, ext = -1;
    for (const char* p = base; *p != '\0'; ++p) {
        if (*p == '.') {
            if (ext >= 0 || len == 0)
                return false;
            ext = 0;
        } else if (!name_char_ok(*p)) {
            return false;
        } else if (ext >= 0) {
            if (++ext > 3)
                return false;
        } else if (++len > 8) {
            return false;
        }
    }
    return len > 0;
}

// The rest of base after word (case ignored), or null when base does not
// begin with it.
const char* after_word(const char* base, const char* word)
{
    for (; *word != '\0'; ++base, ++word) {
        if (upper(*base) != *word)
            return nullptr;
    }
    return base;
}

bool stem_ends(const char* rest)
{
    return rest != nullptr && (*rest == '\0' || *rest == '.');
}

// CON, NUL, AUX, PRN, CLOCK$, COM1-9 and LPT1-9, with or without extension.
bool is_device(const char* base)
{
    for (const char* device : device_names) {
        if (stem_ends(after_word(base, device)))
            return true;
    }
    const char* port = after_word(base, "COM");
    if (port == nullptr)
        port = after_word(base, "LPT");
    return port != nullptr && *port >= '1' && *port <= '9' && stem_ends(port + 1);
}

}  // namespace

const char* dos_name_base(const char* name)
{
    const char* base = name;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/' || *p == ':')
            base = p + 1;
    }
    return base;
}

int16_t dos_name_rule(const char* name)
{
    const char* base = dos_name_base(name);
    if (!fits_8_3(base))
        return PLAT_NAME_INVALID;
    if (is_device(base))
        return PLAT_NAME_DEVICE;
    return PLAT_NAME_NONE;
}

int16_t dos_found_kind(uint8_t attribute)
{
    return (attribute & (attribute_directory | attribute_device)) != 0 ? PLAT_NAME_DEVICE
                                                                       : PLAT_NAME_FILE;
}
