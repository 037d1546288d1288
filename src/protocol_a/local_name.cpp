// The check on file names chosen by the peer.
#include "protocol_a/local_name.h"

#include <string.h>

#include "frame/log_file.h"
#include "frame/shown_text.h"
#include "platform/platform.h"

namespace {

enum { SHOWN_SIZE = 96 };

char shown[SHOWN_SIZE];

// Whether the name holds a byte a terminal would take as control.
bool has_control(const char* name)
{
    uint16_t len = static_cast<uint16_t>(strlen(name));
    for (uint16_t i = 0; i < len; ++i) {
        if (shown_escaped(name, len, i, SHOWN_NAME) != 0)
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
    static const char cut[] = "...";
    if (!has_control(name))
        return name;
    uint16_t len = static_cast<uint16_t>(strlen(name));
    uint16_t taken = 0;
    uint16_t written = shown_text(name, len, SHOWN_NAME, shown, SHOWN_SIZE - sizeof cut, &taken);
    if (taken < len)
        memcpy(shown + written, cut, sizeof cut);
    else
        shown[written] = '\0';
    return shown;
}
