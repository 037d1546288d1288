// Protocol A receive (-R): each file named on the command line is asked for
// with GTD and stored from the DAT frames the peer sends back. The file is
// put in place once the peer has ended it with EOD; a file the peer breaks
// off (another token, or a SYN that starts its session again) or does not
// have leaves the local one as it was.
#include "frame/console.h"
#include "frame/entry.h"
#include "frame/received_file.h"
#include "frame/report.h"
#include "frame/run_config.h"
#include "platform/platform.h"
#include "protocol_a/frames.h"
#include "protocol_a/modes.h"
#include "protocol_a/protocol_a.h"
#include "protocol_a/session.h"

namespace {

session_frame frame;

enum file_end { FILE_DONE = 0, FILE_BROKEN = -1 };

void write_error(const char* name)
{
    report("\033[31mfile write error : %s\033[m\n", "file write error : %s\n", name);
}

// Receives the data of one file into file until the peer ends it. Ends
// the file, in place when done. Returns FILE_DONE, or FILE_BROKEN when the
// peer broke off or the file could not be written.
int16_t receive_blocks(const char* local_name)
{
    for (;;) {
        session_read(&frame);
        if (frame.status != FRAME_OK || frame.token == TOKEN_NONE) {
            report("GET BAD DATA RESET COM\n", "GET BAD DATA RESET COM\n");
            session_wait(3);
            session_line_restart();
            frame_send(TOKEN_RTY, nullptr);
            report("RTY>", "RTY>");
            continue;
        }
        session_strip_parity(frame.len);
        if (frame.token == TOKEN_DAT) {
            screen_printf("DAT<");
            if (received_file_write(session_data, frame.len) < frame.len) {
                write_error(local_name);
                received_file_close(0);
                return FILE_BROKEN;
            }
            frame_send(TOKEN_GTD, nullptr);
            report("GTD>", "GTD>");
            continue;
        }
        // Only EOD ends the file: a SYN is the peer starting its session
        // again, whatever part of the file had come.
        int16_t end = FILE_BROKEN;
        if (frame.token == TOKEN_EOD) {
            report("GET FILE END EOD<SYN>", "GET FILE END EOD<SYN>");
            frame_send(TOKEN_SYN, nullptr);
            end = FILE_DONE;
        } else if (frame.token == TOKEN_SYN) {
            report("GET SYN<SYN>", "GET SYN<SYN>");
            frame_send(TOKEN_SYN, nullptr);
        } else {
            report("GET UNK<SYN>", "GET UNK<SYN>");
        }
        int16_t stored = received_file_close(end == FILE_DONE);
        if (stored == RECEIVED_WRITE_FAILED)
            write_error(local_name);
        return stored == RECEIVED_OK ? FILE_DONE : FILE_BROKEN;
    }
}

}  // namespace

void protocol_a_receive(void)
{
    const char* const* names = file_names;
    static const char* const no_name[] = {nullptr, nullptr};
    int16_t count = 0;
    while (names[count] != nullptr)
        ++count;
    if (count == 0) {
        report("NO_FILE_NAME MODE SET FILENAME %s\n", "NO_FILE_NAME MODE SET FILENAME %s\n",
               "KORTAGET.DAT");
        names = no_name;
        count = 1;
    } else {
        for (int16_t i = 0; i < count; ++i)
            report("FILE%d=%s ", "FILE%d=%s ", i, names[i]);
        report("\n", "\n");
    }
    for (int16_t i = 0; i < count; ++i) {
        const char* requested = names[i];
        const char* local_name = requested != nullptr ? requested : "KORTAGET.DAT";
        report(" prota ---> senda (get data)\n", " prota ---> senda (get data)\n");
        int16_t file = received_file_open(local_name, 0, nullptr);
        if (file < 0) {
            report(" cant open write file %s\n", " cant open write file %s\n", local_name);
            exit_status_fail();
            stop_prompt(STOP_FINAL);
            return;
        }
        report(" open write file %s\n", " open write file %s\n", local_name);
        handshake(0);
        frame_send(TOKEN_GTD, requested);
        report("FILE NAME %s GTD>", "FILE NAME %s GTD>", requested != nullptr ? requested : "(null)");
        if (receive_blocks(local_name) != FILE_DONE)
            exit_status_fail();
        const char* where = received_file_where();
        report(" close file %s %ldByte\n", " close file %s %ldByte\n", local_name,
               static_cast<long>(where != nullptr ? plat_file_size(where) : 0));
        session_wait(1);
        frame_send(TOKEN_SYN, nullptr);
        report("SYN>\n", "SYN>\n");
        log_sync();
    }
}
