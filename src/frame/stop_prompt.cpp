// The stop prompt: final wait (0), fatal stop (1), operator stop (2).
#include "frame/console.h"
#include "frame/entry.h"
#include "frame/report.h"
#include "frame/run_config.h"
#include "frame/stop_run.h"
#include "line/line.h"
#include "platform/platform.h"

namespace {

const int16_t key_ctrl_x = 0x18;
const int16_t key_return = 0x0D;

const char final_prompt[] = "\n*** STOP ? *** y/[n]/c";
const char operator_prompt[] = "\n*** STOP ? *** y/[n]/c/s/z";

// The key folded to lower case; answers are taken in either case.
int16_t answer_key(void)
{
    int16_t key = plat_kbd_poll();
    return key >= 'A' && key <= 'Z' ? static_cast<int16_t>(key - 'A' + 'a') : key;
}

// The prompt at the final wait; returns to the waiting for the transmitter.
void final_stop_prompt(void)
{
    screen_printf("%s", final_prompt);
    for (;;) {
        stop_if_host_asked();
        int16_t key = answer_key();
        if (key == 'y')
            stop_run(0);
        if (key == 'c') {
            plat_run_command("");
            screen_printf("%s", final_prompt);
            continue;
        }
        if (key == 'n' || key == key_return || line_tx_busy(run_config.channel) == 0)
            return;
    }
}

// A device that goes away while characters are still on their way is a
// line fault; one that goes away after the last has left is not.
void final_wait(void)
{
    bool waited = false;
    while (line_tx_busy(run_config.channel) == 1) {
        waited = true;
        stop_if_host_asked();
        if (plat_kbd_poll() == key_ctrl_x)
            final_stop_prompt();
    }
    if (waited)
        stop_if_line_gone();
    clean_exit(0);
}

void monitor_answer(const char* line, int16_t monitor)
{
    stdout_printf("%s", line);
    stdout_printf("\n");
    run_config.monitor = monitor;
}

void operator_stop(void)
{
    screen_printf("%s", operator_prompt);
    for (;;) {
        stop_if_host_asked();
        switch (answer_key()) {
        case 'y':
            stop_run(2);
        case 'n':
        case key_return:
            screen_printf("\n*** RE-START *** \n");
            return;
        case 's':
            monitor_answer("*** GET CTRL S ***\n", 2);
            return;
        case 'z':
            monitor_answer("*** GET CTRL Z ***\n", run_config.monitor >= 1 ? 0 : 1);
            return;
        case 'c':
            plat_run_command("");
            screen_printf("%s", operator_prompt);
            break;
        default:
            break;
        }
    }
}

} // namespace

void stop_run(int16_t code)
{
    report("\n*** STOP *** %s\n", "*** STOP *** %s\n", time_stamp());
    clean_exit(code);
}

void stop_if_host_asked(void)
{
    if (plat_stop_requested() != 0)
        stop_run(2);
}

void stop_prompt(int16_t code)
{
    if (code == STOP_FATAL)
        stop_run(1);
    if (code == STOP_OPERATOR) {
        operator_stop();
        return;
    }
    final_wait();
}
