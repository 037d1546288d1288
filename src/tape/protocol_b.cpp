// The protocol B transfer: one send or receive, or the server loop that
// waits on the line and serves what the controller asks for.
//
// transfer_mode is the state: 99 waiting (server), 1 receive, 0 send. The
// server decides from the first character: a start-of-program character in
// one of the three codes starts a reception in that code, DC1 asks korta to
// send. Each turn of direction closes the line, keeping DTR, and opens it
// again with the new direction and flow.
#include "tape/protocol_b.h"

#include <string.h>

#include "frame/console.h"
#include "frame/counters.h"
#include "frame/entry.h"
#include "frame/line_start.h"
#include "frame/report.h"
#include "frame/run_config.h"
#include "line/line.h"
#include "platform/platform.h"
#include "tape/expand.h"
#include "tape/restart.h"
#include "tape/tape_codes.h"
#include "tape/tape_write.h"

namespace {

enum { DC1 = 0x11, DC2 = 0x12, DC4 = 0x14, FEED_LENGTH = 400 };

const char default_name[] = "KORTATMP.DAT";

char name_buffer[B_NAME_SIZE];

// Returns the name to transfer: the command line's first name, or the
// default. A name too long for the buffer is handed on whole; the senders
// and the receiver refuse it, so it is never cut into another file's name.
const char* take_file_name(void)
{
    const char* name = file_names[0];
    if (name == nullptr) {
        report("** PROT(B) NEED FILE NAME -> USE = %s **\n",
               "** PROT(B) NEED FILE NAME -> USE = %s **\n", default_name);
        name = default_name;
    }
    if (strlen(name) >= B_NAME_SIZE)
        return name;
    strcpy(name_buffer, name);
    return name_buffer;
}

void set_line(int16_t direction, int16_t flow)
{
    run_config.line_config_ibm.direction = direction;
    run_config.line_config_pc98.direction = direction;
    run_config.flow = flow;
    run_config.line_config_ibm.flow = flow;
    run_config.line_config_pc98.flow = flow;
}

// Closes the line keeping DTR and opens it again quietly.
void reopen_line(int16_t direction, int16_t flow)
{
    line_close(run_config.channel, 1);
    set_line(direction, flow);
    line_start(0);
}

void code_found(const char* message, int16_t code)
{
    report(message, message);
    run_config.tape_code = code;
    run_config.transfer_mode = MODE_RECEIVE;
}

// Acts on one byte (or -1) received while the server waits.
void server_take(int16_t b)
{
    switch (b) {
    case START_EIA:
        code_found("EIA CODE DEFINE \n", TAPE_EIA);
        break;
    case START_ISO:
        code_found("ISO CODE DEFINE \n", TAPE_ISO);
        break;
    case START_ASCII:
        code_found("ASCII CODE DEFINE \n", TAPE_ASCII);
        break;
    case DC1:
        report("D1 CODE DEFINE \n", "D1 CODE DEFINE \n");
        run_config.transfer_mode = MODE_SEND;
        // The DC1 has arrived: sending must not wait for another.
        reopen_line(1, 3);
        break;
    default:
        break;
    }
}

// Writes one character through the tape writer. Returns its result.
int16_t feed_character(char c)
{
    return tape_write(&c, 1);
}

// DC2 and the blank tape before the program. Returns 0, or -1 when any
// character was refused.
int16_t tape_leader(void)
{
    int16_t result = feed_character(DC2);
    for (int16_t i = 0; i < FEED_LENGTH; ++i)
        result |= feed_character(' ');
    return result;
}

int16_t tape_trailer(void)
{
    int16_t result = 0;
    for (int16_t i = 0; i < FEED_LENGTH; ++i)
        result |= feed_character(' ');
    return result | feed_character(DC4);
}

// The paper-tape leader, when asked for, then no byte counted yet.
int16_t start_tape(void)
{
    int16_t result = run_config.tape_feed == 1 ? tape_leader() : 0;
    xfer_bytes = 0;
    return result;
}

// A send with expansion. The program is prepared before the leader, so a
// send that would fail puts nothing on the line.
int16_t send_expanded(const char* name, bool* fed)
{
    report("\033[36mSEND(B) SUB MODE START %s %s\033[m\n", "SEND(B) SUB MODE START %s %s\n", name,
           time_stamp());
    int16_t result =
        restart_wanted.by != RESTART_NONE ? restart_prepare(name) : expand_prepare(name, 0);
    xfer_bytes = 0;
    *fed = result == 0 && run_config.tape_feed == 1;
    if (result == 0) {
        result = start_tape();
        result |= expand_send_prepared();
        restart_end();
    }
    expand_release();
    report("\033[36mSEND(B) SUB MODE END %s %ldByte %d%% %s\033[m\n",
           "SEND(B) SUB MODE END %s %ldByte %d%% %s\n", name, static_cast<long>(xfer_bytes),
           static_cast<int>(progress_shown), time_stamp());
    return result;
}

int16_t send_whole(const char* name, bool* fed)
{
    int16_t result = start_tape();
    *fed = run_config.tape_feed == 1;
    report("\033[36mSEND(B) NO_SUB MODE START %s %s\033[m\n", "SEND(B) NO_SUB MODE START %s %s\n",
           name, time_stamp());
    result |= send_whole_file(name);
    report("\r\033[36mSEND(B) NO_SUB MODE END %s %ldByte %d%% %s\033[m\n",
           "SEND(B) NO_SUB MODE END %s %ldByte %d%% %s\n", name, static_cast<long>(xfer_bytes),
           static_cast<int>(progress_shown), time_stamp());
    return result;
}

// One protocol B send. A failure of any part marks the run as failed; the
// END message and, after a leader, the trailer follow all the same.
void send_file(const char* name)
{
    plat_sleep_second();
    bool fed = false;
    int16_t result =
        run_config.expand_subprograms == 1 ? send_expanded(name, &fed) : send_whole(name, &fed);
    if (fed)
        result |= tape_trailer();
    if (result != 0)
        exit_status_fail();
    while (line_tx_busy(run_config.channel) == 1)
        console_poll();
}

} // namespace

void protocol_b_transfer(receive_routine receive)
{
    const char* name = take_file_name();
    for (;;) {
        while (run_config.transfer_mode == MODE_SERVER) {
            console_poll();
            server_take(line_getc(run_config.channel));
        }
        console_poll();
        if (run_config.transfer_mode == MODE_RECEIVE)
            receive(name);
        if (run_config.transfer_mode == MODE_SEND)
            send_file(name);
        log_sync();
        console_poll();
        if (run_config.b_server == 0)
            return;
        run_config.transfer_mode = MODE_SERVER;
        reopen_line(0, 0);
    }
}
