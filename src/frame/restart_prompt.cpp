// The restart question.
#include "frame/restart_prompt.h"

#include "frame/report.h"
#include "frame/stop_run.h"
#include "platform/platform.h"

namespace {

// Turns a yes, given beforehand or typed, into a plain return to the caller. A refusal never comes
// back, because stop_run ends the process.
const int16_t key_return = 0x0D;
const char question[] = "\n*** RESTART ? *** y/[n]";

int16_t answer_key(void)
{
    int16_t key = plat_kbd_poll();
    return key >= 'A' && key <= 'Z' ? static_cast<int16_t>(key - 'A' + 'a') : key;
}

}  // namespace

void restart_confirm(int16_t confirmed)
{
    if (confirmed != 0) {
        report("*** RESTART *** --confirm-restart %s\n", "*** RESTART *** --confirm-restart %s\n",
               time_stamp());
        return;
    }
    screen_printf("%s", question);
    for (;;) {
        // Asked on each pass, or a host's request to end would go unheard while no key comes.
        stop_if_host_asked();
        int16_t key = answer_key();
        if (key == 'y') {
            report("\n*** RESTART *** %s\n", "*** RESTART *** %s\n", time_stamp());
            return;
        }
        // Any other result of the poll matches neither test and the loop polls again.
        if (key == 'n' || key == key_return) {
            report("\n*** NO RESTART *** %s\n", "*** NO RESTART *** %s\n", time_stamp());
            stop_run(2);
        }
    }
}
