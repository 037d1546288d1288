// For the shims loaded into korta (LD_PRELOAD): whether a descriptor is the
// device named by KORTA_SHIM_DEVICE, the character device korta's line is.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

inline bool shim_is_line_device(int fd)
{
    static int known = -1;
    static dev_t device;
    if (known < 0) {
        struct stat st;
        const char* path = getenv("KORTA_SHIM_DEVICE");
        known = path != nullptr && stat(path, &st) == 0;
        if (known)
            device = st.st_rdev;
    }
    struct stat st;
    return known && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device;
}
