// The count a send of a file will reach, read from the file itself.
#include "tape/send_count.h"

#include <string.h>

#include "platform/platform.h"

int32_t text_send_count(int16_t handle, char* buf, int16_t size, bool program_only)
{
    int32_t count = 0;
    bool started = !program_only;
    for (int16_t len; (len = plat_file_gets(handle, buf, size)) >= 0;) {
        bool percent = program_only && strchr(buf, '%') != nullptr;
        if (!started && !percent)
            continue;
        count += len + (buf[len - 1] == '\n' ? 1 : 0);
        if (percent && started)
            break;
        started = true;
    }
    if (plat_file_read_failed(handle) != 0 || plat_file_rewind(handle) != 0)
        return -1;
    return count;
}
