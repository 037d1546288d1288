// The protocol A server (-S): answers the peer's frames, sends the files it
// asks for with GTD and receives the files it announces with RTD, until the
// operator ends the run.
#include <string.h>

#include "frame/counters.h"
#include "frame/report.h"
#include "frame/run_config.h"
#include "protocol_a/frames.h"
#include "protocol_a/local_name.h"
#include "protocol_a/protocol_a.h"
#include "protocol_a/server_receive.h"
#include "protocol_a/session.h"
#include "tape/expand.h"
#include "tape/protocol_b.h"

namespace {

struct request {
    int16_t status;
    int16_t token;
    int16_t len;
    char data[FRAME_DATA_SIZE];
};

request frame;

// The GTD's file: its data field, else the command line's first name or
// KORTAPUT.DAT. Returns 1 when the peer named it.
const char* gtd_name(int16_t* peer_named)
{
    *peer_named = frame.len > 0;
    if (*peer_named != 0)
        return frame.data;
    return file_names[0] != nullptr ? file_names[0] : "KORTAPUT.DAT";
}

// Sends the named file with or without expansion. Returns the sender's
// result; a name the peer may not use fails as a file that is not there,
// one it may use opens only as a plain file of the working directory.
int16_t send_file(const char* name, int16_t allowed, int16_t peer_named)
{
    if (run_config.expand_subprograms != 0) {
        if (allowed == 0) {
            report(" NOFILE %s %s\n", " NOFILE %s %s\n", name, time_stamp());
            return -1;
        }
        int16_t result = expand_prepare(name, peer_named);
        if (result == 0)
            result = expand_send_prepared();
        expand_release();
        return result;
    }
    if (allowed == 0) {
        report("NO_SUB MODE NO FILE %s %s\n", "NO_SUB MODE NO FILE %s %s\n", name, time_stamp());
        return -1;
    }
    return send_whole_file(name, peer_named);
}

void serve_gtd(void)
{
    int16_t peer_named = 0;
    const char* name = gtd_name(&peer_named);
    int16_t allowed = peer_named == 0 || local_name_ok(name) != 0;
    if (allowed == 0)
        name = local_name_shown(name);  // never opened; shown, escaped
    xfer_bytes = 0;
    int16_t result;
    if (run_config.expand_subprograms != 0) {
        report("\033[36mSEND(A) SUB MODE START %s %s\033[m\n", "SEND(A) SUB MODE START %s %s\n", name,
               time_stamp());
        result = send_file(name, allowed, peer_named);
        report("\033[36mSEND(A) SUB MODE END %s %ldByte %d%% %s\033[m\n",
               "SEND(A) SUB MODE END %s %ldByte %d%% %s\n", name, static_cast<long>(xfer_bytes),
               progress_shown, time_stamp());
    } else {
        report("\033[36mSEND(A) NO_SUB MODE START %s %s\033[m\n", "SEND(A) NO_SUB MODE START %s %s\n",
               name, time_stamp());
        result = send_file(name, allowed, peer_named);
        report("\r\033[36mSEND(A) NO_SUB MODE END %s %ldByte %d%% %s\033[m\n",
               "SEND(A) NO_SUB MODE END %s %ldByte %d%% %s\n", name, static_cast<long>(xfer_bytes),
               progress_shown, time_stamp());
    }
    frame_send(result == 0 ? TOKEN_EOD : TOKEN_RST, nullptr);
    log_sync();
}

void serve_rtd(void)
{
    char* space = strchr(frame.data, ' ');
    if (space != nullptr)
        *space = '\0';
    int16_t peer_named = frame.len > 0;
    const char* name = frame.data;
    if (peer_named == 0)
        name = file_names[0] != nullptr ? file_names[0] : "";
    int16_t result = protocol_a_server_receive(name, peer_named);
    frame_send(result == 0 ? TOKEN_SET : TOKEN_RST, nullptr);
}

void answer(int16_t token)
{
    switch (token) {
    case TOKEN_SYN: frame_send(TOKEN_SYN, nullptr); break;
    case TOKEN_RDY: frame_send(TOKEN_RDY, nullptr); break;
    case TOKEN_RST: frame_send(TOKEN_ARS, nullptr); break;
    case TOKEN_ALM: frame_send(TOKEN_SAT, nullptr); break;
    case TOKEN_SAT: frame_send(TOKEN_SET, nullptr); break;
    case TOKEN_GTD: serve_gtd(); break;
    case TOKEN_RTD: serve_rtd(); break;
    default: frame_send(TOKEN_SYN, nullptr); break;
    }
}

}  // namespace

void protocol_a_server(void)
{
    frame_send(TOKEN_SYN, nullptr);
    for (;;) {
        frame_read(&frame.status, frame.data, &frame.len, &frame.token);
        if (frame.status != FRAME_OK) {
            session_wait(1);
            frame_send(TOKEN_SYN, nullptr);
            report("\033[31mERR-RETRY SYN SEND %s\033[m\n", "ERR-RETRY SYN SEND %s\n", time_stamp());
            session_line_restart();
            continue;
        }
        answer(frame.token);
    }
}
