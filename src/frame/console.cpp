// The operator console: one key a poll, a command line run on Enter.
//
// On a DOS machine the poll right after one that took a key takes none; a
// POSIX or Windows host queues its keys (a paste, a pipe) and every one is
// taken.
// Keys are echoed as they come; backspace and apostrophe take back the last
// byte. A line completed by Enter, or by reaching 63 bytes, is run through
// the host's command interpreter: "!!" runs the previous command again and
// "$$" stands for the first file name of the command line. While receiving,
// a command waits until the line has gone quiet, so that the NC's data does
// not pile up in the ring while the command runs.
#include "frame/console.h"

#include <string.h>

#include "frame/entry.h"
#include "frame/report.h"
#include "frame/run_config.h"
#include "frame/stop_run.h"
#include "line/line.h"
#include "platform/platform.h"

namespace {

const int16_t key_ctrl_x = 0x18;
const int16_t key_return = 0x0D;
const int16_t key_backspace = 0x08;
const int16_t key_apostrophe = 0x27;
const uint16_t posix_host_machine = 0x50;  // the high byte of its machine code
const uint16_t windows_host_machine = 0x57;

enum { COMMAND_MAX = 63 };

char cmd_line[COMMAND_MAX + 1];
int16_t cmd_len;
char prev_cmd[COMMAND_MAX + 1];
int16_t key_taken;

const char* console_prompt(void)
{
    bool expand = run_config.expand_subprograms != 0;
    if (run_config.a_server != 0)
        return expand ? "\nKORTAAS>" : "\nKORTAASN>";
    if (run_config.b_server != 0)
        return expand ? "\nKORTABS>" : "\nKORTABSN>";
    return expand ? "\nKORTAB>" : "\nKORTABN>";
}

// Waits until two readings of the waiting byte count, the first a second
// after the start, agree; then one second more.
void wait_line_quiet(void)
{
    elapsed_check_fn elapsed = run_config.elapsed_check;
    elapsed(0);
    int16_t noted = line_rx_count(run_config.channel);
    for (;;) {
        if (elapsed(1) == 0) {
            plat_pause();
            continue;
        }
        int16_t count = line_rx_count(run_config.channel);
        if (count == noted)
            break;
        noted = count;
    }
    plat_sleep_second();
}

void wait_one_second(void)
{
    elapsed_check_fn elapsed = run_config.elapsed_check;
    elapsed(0);
    while (elapsed(1) == 0)
        plat_pause();
}

void run_typed_command(void)
{
    if (strncmp(cmd_line, "!!", 2) == 0) {
        plat_run_command(prev_cmd);
        return;
    }
    if (strstr(cmd_line, "$$") != nullptr)
        replace_marker(cmd_line, sizeof cmd_line, file_names[0] != nullptr ? file_names[0] : "");
    plat_run_command(cmd_line);
    strcpy(prev_cmd, cmd_line);
}

void complete_line(void)
{
    screen_write("\n", 1);
    log_flush();
    if (cmd_len > 1) {
        bool receiving = run_config.transfer_mode == MODE_RECEIVE;
        if (receiving)
            wait_line_quiet();
        run_typed_command();
        if (receiving)
            wait_one_second();
    }
    screen_printf("%s", console_prompt());
    cmd_line[0] = '\0';
    cmd_len = 0;
}

bool host_queues_keys(void)
{
    const uint16_t host = machine_code >> 8;
    return host == posix_host_machine || host == windows_host_machine;
}

} // namespace

void stop_if_line_gone(void)
{
    if (line_gone == 0)
        return;
    line_gone = 0;
    line_error_report(0);
    exit_status_fail();
    stop_prompt(STOP_FATAL);
}

void console_poll(void)
{
    stop_if_host_asked();
    stop_if_line_gone();
    int16_t key = plat_kbd_poll();
    if (key < 0 || (key_taken != 0 && !host_queues_keys())) {
        key_taken = 0;
        return;
    }
    if (key == key_ctrl_x) {
        stop_prompt(STOP_OPERATOR);
        return;
    }
    key_taken = 1;
    char byte = static_cast<char>(key);
    screen_write(&byte, 1);
    if (key == key_backspace || key == key_apostrophe) {
        if (cmd_len > 0)
            cmd_line[--cmd_len] = '\0';
    } else {
        cmd_line[cmd_len++] = byte;
        cmd_line[cmd_len] = '\0';
    }
    if (key == key_return || cmd_len >= COMMAND_MAX)
        complete_line();
}

void replace_marker(char* text, uint16_t size, const char* replacement)
{
    if (size == 0)
        return;
    size_t limit = size - 1u;
    size_t len = strlen(text);
    size_t replacement_len = strlen(replacement);
    for (size_t i = 0; i + 1 < len;) {
        if (text[i] != '$' || text[i + 1] != '$') {
            ++i;
            continue;
        }
        size_t put = replacement_len < limit - i ? replacement_len : limit - i;
        size_t tail = len - (i + 2);
        if (tail > limit - i - put)
            tail = limit - i - put;
        memmove(text + i + put, text + i + 2, tail);
        memcpy(text + i, replacement, put);
        len = i + put + tail;
        text[len] = '\0';
        i += put;
    }
}

void console_reset(void)
{
    cmd_line[0] = '\0';
    cmd_len = 0;
    prev_cmd[0] = '\0';
    key_taken = 0;
}
