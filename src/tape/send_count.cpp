// The count a send of a file will reach, read from the file itself.
#include "tape/send_count.h"

#include "frame/run_config.h"
#include "platform/platform.h"

int32_t send_count_of(int32_t text_bytes, int32_t line_ends)
{
    // put_character in tape_write.cpp adds the blank and CR under the same crlf and tape code
    // conditions, so the two must change together.
    bool blank_and_cr =
        run_config.a_server == 0 && run_config.crlf == 1 && run_config.tape_code != TAPE_EIA;
    // 8 bytes with 2 LF count as 12.
    return text_bytes + (blank_and_cr ? 2 * line_ends : 0);
}

int32_t text_send_count(int16_t handle, char* buf, int16_t size)
{
    int32_t bytes = 0;
    int32_t line_ends = 0;
    for (int16_t len; (len = plat_file_gets(handle, buf, size)) >= 0;) {
        bytes += len;
        line_ends += buf[len - 1] == '\n' ? 1 : 0;
    }
    // A negative length ends the loop on a failed read too, so the flag tells that from the end of
    // text.
    if (plat_file_read_failed(handle) != 0 || plat_file_rewind(handle) != 0)
        return -1;
    return send_count_of(bytes, line_ends);
}
