// Protocol A server receive: pulls the announced file in DAT frames.
#include "protocol_a/server_receive.h"

#include "frame/counters.h"
#include "frame/received_file.h"
#include "frame/report.h"
#include "frame/run_config.h"
#include "platform/platform.h"
#include "protocol_a/frames.h"
#include "protocol_a/local_name.h"
#include "protocol_a/session.h"

namespace {

// Holds only status, token and length; the bytes of the same frame lie in session_data, so both
// describe one frame until the next session_read.
session_frame frame;

// Stores one DAT frame. Returns 0, or -1 when the file did not take it all.
int16_t store_data(void)
{
    // Must come before the write: it clears bit 7 in session_data itself, which is what the file
    // then gets.
    int16_t lines = session_strip_parity(frame.len);
    if (received_file_write(session_data, frame.len) < frame.len)
        return -1;
    // Each line feed counts twice: a frame of 100 bytes with 4 line feeds adds 104, so the totals
    // shown can exceed the bytes written.
    int32_t added = static_cast<int16_t>(frame.len + lines);
    progress_bytes += added;
    xfer_bytes += added;
    show_kilobytes();
    return 0;
}

void write_failed(const char* name)
{
    report("\033[31mCan't Write Recv File %s\033[m\n", "Can't Write Recv File %s\n", name);
}

}  // namespace

int16_t protocol_a_server_receive(const char* name, int16_t peer_named)
{
    // A name that may be opened holds no control character: only these two
    // messages can meet one.
    const char* shown = local_name_shown(name);
    report("\033[33mRECV(A) START %s %s\033[m\n", "RECV(A) START %s %s\n", shown, time_stamp());
    // Stays -1 when the name is refused, so a refused name and a failed open end in the same
    // message and result.
    int16_t file = -1;
    if (peer_named == 0 || local_name_ok(name) != 0)
        file = received_file_open(name, 0, nullptr);
    if (file < 0) {
        report("\033[31mCan't Open Write File %s\033[m\n", "Can't Open Write File %s\n", shown);
        return -1;
    }
    progress_total = 100000u;
    xfer_bytes = 0;
    progress_bytes = 0;
    progress_shown = 0;
    progress_marks = 0;
    // Asks for the first block; after that a GTD goes out only once a DAT is stored, or after a
    // WAT pause.
    frame_send(TOKEN_GTD, nullptr);
    int16_t end;
    for (;;) {
        session_read(&frame);
        if (frame.status != FRAME_OK) {
            // Nothing of a bad frame reaches the file or the counters, and the number of retries
            // has no limit.
            session_wait(1);
            frame_send(TOKEN_RTY, nullptr);
            report("\033[31mREAD RETRY %s\033[m\n", "READ RETRY %s\n", time_stamp());
            session_line_restart();
            continue;
        }
        switch (frame.token) {
        case TOKEN_WAT:
            report(" READ WAT SLEEP %s\n", " READ WAT SLEEP %s\n", time_stamp());
            session_wait(5);
            frame_send(TOKEN_GTD, nullptr);
            continue;
        case TOKEN_EOD:
            end = received_file_close(1);
            // An empty file also returns -1, but without the write error message.
            if (end != RECEIVED_OK) {
                if (end != RECEIVED_EMPTY)
                    write_failed(name);
                return -1;
            }
            report("\n\033[33mRECV(A) END %s %ldByte %s\033[m\n", "RECV(A) END %s %ldByte %s\n", name,
                   static_cast<long>(xfer_bytes), time_stamp());
            log_sync();
            return 0;
        case TOKEN_DAT:
            if (store_data() != 0) {
                write_failed(name);
                // The 0 gives up the partial file; the -1 makes serve_rtd answer the peer with
                // RST.
                received_file_close(0);
                return -1;
            }
            frame_send(TOKEN_GTD, nullptr);
            continue;
        default:
            report("\033[31mRECV(A) RESET %s %ldByte %s\033[m\n", "RECV(A) RESET %s %ldByte %s\n",
                   name, static_cast<long>(xfer_bytes), time_stamp());
            received_file_close(0);
            return -1;
        }
    }
}
