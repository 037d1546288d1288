// The whole-file sender (no sub-program expansion): the file goes out in
// chunks of 1000 bytes of text, to the tape, or into protocol A blocks when
// korta serves protocol A.
#include <string.h>

#include "frame/counters.h"
#include "frame/report.h"
#include "frame/run_config.h"
#include "platform/platform.h"
#include "protocol_a/protocol_a.h"
#include "tape/pending.h"
#include "tape/protocol_b.h"
#include "tape/send_count.h"
#include "tape/tape_write.h"

namespace {

constexpr int16_t CHUNK_SIZE = 1000;

char chunk[CHUNK_SIZE + 1];  // a line of the count, its NUL included

// Hands one chunk on, NUL bytes and all. Returns 0 when it was taken, else -1.
int16_t send_chunk(int16_t len)
{
    if (run_config.a_server == 0)
        return tape_write(chunk, len);
    pending_clear();
    if (pending_append_bytes(chunk, len) != 0)
        return -1;
    return send_pending_block();
}

// A file that could not be read to its end is a failed send.
int16_t read_failed(int16_t file, const char* name)
{
    plat_file_close(file);
    report("\rNO_SUB MODE READ ERROR %s %s\n", "NO_SUB MODE READ ERROR %s %s\n", name,
           time_stamp());
    return -1;
}

int16_t open_for_sending(const char* name, int16_t from_peer)
{
    if (strlen(name) >= B_NAME_SIZE)
        return -1;
    return from_peer != 0 ? plat_file_open_local(name) : plat_file_open(name, PLAT_READ);
}

} // namespace

int16_t send_whole_file(const char* name, int16_t from_peer)
{
    int16_t file = open_for_sending(name, from_peer);
    if (file < 0) {
        report("NO_SUB MODE NO FILE %s %s\n", "NO_SUB MODE NO FILE %s %s\n", name, time_stamp());
        return -1;
    }
    int32_t size = plat_file_size(name);
    if (size < 0)
        size = 0;
    report("FILE %s : %ldByte\n", "FILE %s : %ldByte\n", name, static_cast<long>(size));
    int32_t count = text_send_count(file, chunk, sizeof chunk);
    if (count < 0)
        return read_failed(file, name);
    progress_start(count);
    xfer_bytes = 0;
    for (;;) {
        int16_t len = plat_file_read(file, chunk, CHUNK_SIZE);
        if (plat_file_read_failed(file) != 0)
            return read_failed(file, name);
        if (len <= 0) {
            plat_file_close(file);
            return 0;
        }
        if (send_chunk(len) != 0) {
            plat_file_close(file);
            return -1;
        }
    }
}
