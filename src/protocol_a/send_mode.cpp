// Protocol A send (-g, -G): each file found is announced with RTD and sent
// in DAT blocks of the run's block size as the peer asks for them.
#include "frame/entry.h"
#include "frame/console.h"
#include "frame/report.h"
#include "frame/run_config.h"
#include "platform/platform.h"
#include "protocol_a/frames.h"
#include "protocol_a/modes.h"
#include "protocol_a/protocol_a.h"
#include "protocol_a/session.h"

namespace {

// A block is one frame's data field at most: nothing read is left out.
enum { BLOCK_SIZE = FRAME_DATA_MAX };

// The last block read from the file, for a re-send after RTY. It is sent
// as counted, so a NUL in the file goes out like any other byte.
char block[BLOCK_SIZE];
int16_t block_len;

// Ends the run through the orderly exit, marked as failed.
void cannot_open(const char* name)
{
    report(" cant open read file %s\n", " cant open read file %s\n", name);
    exit_status_fail();
    stop_prompt(STOP_FINAL);
}

int16_t block_size(void)
{
    int16_t size = run_config.a_block_size;
    if (size < 1)
        size = 1;
    return size > BLOCK_SIZE ? static_cast<int16_t>(BLOCK_SIZE) : size;
}

void send_block(void)
{
    int16_t lines = 0;
    frame_send_data(block, block_len, &lines);
}

// Answers the peer's requests until the file is sent or the peer breaks
// off. Returns 0 when the file ended with EOD, -1 when it was broken off
// or could not be read; a file that could not be read to its end gets RST,
// never EOD, so the peer does not take what it has for the whole file.
int16_t send_blocks(int16_t file, const char* name)
{
    for (;;) {
        int16_t status, len, token;
        frame_read(&status, session_data, &len, &token);
        if (status != FRAME_OK || token == TOKEN_NONE) {
            report("BAD DATA RTY>file %s\n", "BAD DATA RTY>file %s\n", name);
            session_wait(3);
            session_line_restart();
            frame_send(TOKEN_RTY, nullptr);
        } else if (token == TOKEN_GTD) {
            block_len = plat_file_read(file, block, block_size());
            if (plat_file_read_failed(file) != 0) {
                block_len = 0;
                frame_send(TOKEN_RST, nullptr);
                report(" cant read file %s\n", " cant read file %s\n", name);
                return -1;
            }
            if (block_len <= 0) {
                block_len = 0;
                frame_send(TOKEN_EOD, nullptr);
                report("GTD< END OF DATA EOD>%s\n", "GTD< END OF DATA EOD>%s\n", name);
                return 0;
            }
            send_block();
            report("GTD<DAT>", "GTD<DAT>");
        } else if (token == TOKEN_RTY) {
            send_block();
            report("DATA RE-SEND DAT>file %s\n", "DATA RE-SEND DAT>file %s\n", name);
        } else {
            frame_send(TOKEN_SYN, nullptr);
            report("SYN>close file %s\n", "SYN>close file %s\n", name);
            return -1;
        }
    }
}

}  // namespace

void protocol_a_send(void)
{
    int16_t count = send_list_build(file_names);
    if (count == 0) {
        report(" prota <--- senda (send data)\n", " prota <--- senda (send data)\n");
        cannot_open("");
        return;
    }
    for (int16_t i = 0; i < count; ++i) {
        const char* name = send_list[i];
        report(" prota <--- senda (send data)\n", " prota <--- senda (send data)\n");
        int16_t file = plat_file_open(name, PLAT_READ);
        if (file < 0) {
            cannot_open(name);
            return;
        }
        report(" open send file %s %ldByte\n", " open send file %s %ldByte\n", name,
               static_cast<long>(plat_file_size(name)));
        // A new file never re-sends the previous file's last block.
        block_len = 0;
        handshake(1);
        frame_send(TOKEN_RTD, name);
        report("RTD>file %s\n", "RTD>", name);
        if (send_blocks(file, name) != 0)
            exit_status_fail();
        plat_file_close(file);
        session_wait(1);
        frame_send(TOKEN_SYN, nullptr);
        report("SYN>\n", "SYN>\n");
        log_sync();
    }
}
