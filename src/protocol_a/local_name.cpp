// The check on file names chosen by the peer.
#include "protocol_a/local_name.h"

#include <string.h>

int16_t local_name_ok(const char* name)
{
    if (strchr(name, '/') != nullptr || strchr(name, '\\') != nullptr)
        return 0;
    if (name[0] != '\0' && name[1] == ':')
        return 0;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return 0;
    return 1;
}
