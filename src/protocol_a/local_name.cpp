// The check on file names chosen by the peer.
#include "protocol_a/local_name.h"

#include <string.h>

#include "frame/log_file.h"
#include "platform/platform.h"

namespace {

enum { SHOWN_SIZE = 96 };

char shown[SHOWN_SIZE];

bool is_control(char c)
{
    return static_cast<uint8_t>(c) < 0x20 || c == 0x7F;
}

bool has_control(const char* name)
{
    for (; *name != '\0'; ++name) {
        if (is_control(*name))
            return true;
    }
    return false;
}

char folded(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether name stands for file, case ignored as DOS and some POSIX file
// systems ignore it, and a trailing "." as DOS ignores it.
bool same_file_name(const char* name, const char* file)
{
    while (*file != '\0' && folded(*name) == folded(*file)) {
        ++name;
        ++file;
    }
    return *file == '\0' && (*name == '\0' || (name[0] == '.' && name[1] == '\0'));
}

bool names_korta_file(const char* name)
{
    const char* log = log_file_base();
    return same_file_name(name, "MCATMAC") || (log[0] != '\0' && same_file_name(name, log));
}

}  // namespace

int16_t local_name_ok(const char* name)
{
    if (strchr(name, '/') != nullptr || strchr(name, '\\') != nullptr)
        return 0;
    if (name[0] != '\0' && name[1] == ':')
        return 0;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return 0;
    if (has_control(name) || names_korta_file(name))
        return 0;
    int16_t kind = plat_name_kind(name);
    return kind == PLAT_NAME_NONE || kind == PLAT_NAME_FILE;
}

const char* local_name_shown(const char* name)
{
    static const char digits[] = "0123456789ABCDEF";
    static const char cut[] = "...";
    if (!has_control(name))
        return name;
    uint16_t len = 0;
    for (; *name != '\0'; ++name) {
        if (len + 4 + sizeof cut > SHOWN_SIZE) {
            memcpy(shown + len, cut, sizeof cut);
            return shown;
        }
        uint8_t c = static_cast<uint8_t>(*name);
        if (is_control(*name)) {
            shown[len++] = '\\';
            shown[len++] = 'x';
            shown[len++] = digits[c >> 4];
            shown[len++] = digits[c & 0x0F];
        } else {
            shown[len++] = *name;
        }
    }
    shown[len] = '\0';
    return shown;
}
