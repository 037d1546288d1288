// The block send of the protocol A server: one DAT frame for the pending
// block and the exchange that follows until the peer asks for the next.
#include "frame/counters.h"
#include "frame/report.h"
#include "frame/run_config.h"
#include "protocol_a/frames.h"
#include "protocol_a/protocol_a.h"
#include "protocol_a/session.h"
#include "tape/pending.h"

namespace {

// The last reply, filled by read_reply. When frame_read finds no frame it sets status and token
// (99) but leaves len as it was.
struct reply {
    int16_t status;
    int16_t token;
    int16_t len;
};

reply answer;

// Blocks until a frame or a stray 0xFF arrives, polling the console meanwhile, and overwrites
// session_data. The block being sent lives in pending_block, apart from that buffer.
void read_reply(void) { frame_read(&answer.status, session_data, &answer.len, &answer.token); }

// The block has reached the peer: its bytes count as sent.
void acknowledged(void)
{
    // On the direct GTD path pending_len still holds the length just sent, so progress is shown
    // before the clear.
    show_progress(pending_len);
    pending_clear();
}

// A token that ends the exchange: clear, report, answer. Returns -1.
int16_t give_up(const char* screen_fmt, const char* log_fmt, int16_t answer_token)
{
    pending_clear();
    // The message prints the token received, not the one sent back: an ALM logs fst=3 while the
    // peer gets SAT.
    report(screen_fmt, log_fmt, answer.token, time_stamp());
    frame_send(answer_token, nullptr);
    return -1;
}

// The first two values double as send_pending_block's own results and pass through it unchanged;
// only SAT_SEND_AGAIN stays inside its loop.
enum sat_result { SAT_DONE = 0, SAT_FAILED = -1, SAT_SEND_AGAIN = 1 };

// The exchange after the peer's SAT; the block has just been cleared.
int16_t sat_exchange(void)
{
    for (;;) {
        if (run_config.monitor == 1)
            screen_printf("SAT=");
        // Each further SAT brings the loop back here for another SET; no round limit applies.
        frame_send(TOKEN_SET, nullptr);
        read_reply();
        // Catches a failed check as well as FRAME_NONE. Nothing is sent to the peer on this path.
        if (answer.status != FRAME_OK) {
            report("\033[31mGET BAD SEND RESET(S)fst=%d %s\033[m\n",
                   "GET BAD SEND RESET(S)fst=%d %s\n", answer.token, time_stamp());
            return SAT_FAILED;
        }
        switch (answer.token) {
        case TOKEN_SAT:
            // With the monitor off the screen format is empty, so only the log format carries
            // text.
            report(run_config.monitor == 1 ? "\033[33mGET SAT(S) fst=%d %s\033[m\n" : "",
                   "GET SAT(S) fst=%d %s\n", answer.token, time_stamp());
            continue;
        case TOKEN_GTD:
            acknowledged();
            return SAT_DONE;
        case TOKEN_RTY:
            report("\033[31mGET RTY(S) fst=%d %s\033[m\n", "GET RTY(S) fst=%d %s\n", answer.token,
                   time_stamp());
            return SAT_SEND_AGAIN;
        case TOKEN_ALM:
            return give_up("\033[31mGET ALM(S) fst=%d %s\033[m\n", "GET ALM(S) fst=%d %s\n", TOKEN_SAT);
        case TOKEN_RST:
            return give_up("\033[31mGET RST(S) fst=%d %s\033[m\n", "GET RST(S) fst=%d %s\n", TOKEN_ARS);
        case TOKEN_SYN:
            return give_up("\033[31mGET SYN(S) fst=%d %s\033[m\n", "GET SYN(S) fst=%d %s\n", TOKEN_SYN);
        // Takes tokens frame_read knows but this exchange does not expect, such as RDY or WAT, and
        // answers RST, where send_pending_block answers SYN.
        default:
            return give_up("\033[31mGET NON(S) fst=%d %s\033[m\n", "GET NON(S) fst=%d %s\n", TOKEN_RST);
        }
    }
}

}  // namespace

int16_t send_pending_block(void)
{
    int16_t lines = 0;
    for (;;) {
        // Each pass rebuilds the whole frame from pending_block, with its check field computed
        // anew.
        frame_send_data(pending_block, pending_len, &lines);
        read_reply();
        if (answer.status != FRAME_OK || answer.token == TOKEN_NONE) {
            report("\033[31mRECV ERROR fst=%d %s\033[m\n", "RECV ERROR fst=%d %s\n", answer.token,
                   time_stamp());
            // Unlike give_up, this path leaves the block pending. The line is restarted before the
            // SYN goes out.
            session_wait(1);
            session_line_restart();
            frame_send(TOKEN_SYN, nullptr);
            return -1;
        }
        switch (answer.token) {
        case TOKEN_GTD:
            if (run_config.monitor == 1)
                screen_printf("GTD<");
            acknowledged();
            return 0;
        // The braces confine result, since C++ forbids jumping to a later case past its
        // initialisation.
        case TOKEN_SAT: {
            pending_clear();
            int16_t result = sat_exchange();
            if (result != SAT_SEND_AGAIN)
                return result;
            continue;
        }
        case TOKEN_RTY:
            report("\033[31mGET RTY fst=%d %s\033[m\n", "GET RTY fst=%d %s\n", answer.token,
                   time_stamp());
            // Resumes the for loop, not the switch; the block was not cleared, so the same bytes
            // go out again, without a retry limit.
            continue;
        case TOKEN_ALM:
            return give_up("\033[31mGET ALM fst=%d %s\033[m\n", "GET ALM fst=%d %s\n", TOKEN_SAT);
        case TOKEN_RST:
            return give_up("\033[31mGET RST fst=%d %s\033[m\n", "GET RST fst=%d %s\n", TOKEN_ARS);
        case TOKEN_SYN:
            return give_up("\033[31mGET SYN fst=%d %s\033[m\n", "GET SYN fst=%d %s\n", TOKEN_SYN);
        default:
            return give_up("\033[31mGET UNKNOWN fst=%d %s\033[m\n", "GET UNKNOWN fst=%d %s\n",
                           TOKEN_SYN);
        }
    }
}
