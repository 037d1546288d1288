// The handshake before each file of protocol A send and receive.
#include "frame/report.h"
#include "line/line.h"
#include "protocol_a/frames.h"
#include "protocol_a/modes.h"
#include "protocol_a/session.h"

namespace {

// Reads a frame; only its token counts here, not its check.
int16_t reply_token(void)
{
    int16_t status, len, token;
    frame_read(&status, session_data, &len, &token);
    return token;
}

void send_and_note(int16_t token, const char* note)
{
    frame_send(token, nullptr);
    report("%s", "%s", note);
}

}  // namespace

void handshake(int16_t sending)
{
    for (;;) {
        session_wait(1);
        line_drain();
        send_and_note(TOKEN_SYN, "SYN>");
        if (reply_token() != TOKEN_SYN)
            continue;
        report("%s", "%s", "SYN<");
        if (sending != 0)
            line_drain();
        send_and_note(TOKEN_SYN, "SYN>");
        if (reply_token() != TOKEN_SYN)
            continue;
        report("%s", "%s", "SYN<");
        send_and_note(TOKEN_RDY, "RDY>");
        if (reply_token() != TOKEN_RDY)
            continue;
        if (sending != 0)
            report("%s", "%s", "RDY<");
        return;
    }
}
