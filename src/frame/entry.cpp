// The program's entry: start-up, one transfer routine, the final wait; and
// clean_exit, the one way out once the traps are set.
#include "frame/entry.h"

#include "frame/console.h"
#include "frame/line_start.h"
#include "frame/received_file.h"
#include "frame/report.h"
#include "frame/run_config.h"
#include "line/line.h"
#include "platform/platform.h"
#include "protocol_a/protocol_a.h"
#include "tape/protocol_b.h"

namespace {

int16_t run_failed;

// protocol_a is looked at first, then a_server; the protocol B transfer
// reads transfer_mode itself.
void run_transfer(void)
{
    if (run_config.protocol_a != 0) {
        if (run_config.transfer_mode != MODE_SEND)
            protocol_a_receive();
        else
            protocol_a_send();
    } else if (run_config.a_server != 0) {
        protocol_a_server();
    } else {
        protocol_b_transfer(protocol_b_receive);
    }
}

void report_ignored_names(void)
{
    if (file_names_ignored > 0)
        report("\033[31m %d FILE NAMES IGNORED (MAX %d)\033[m\n",
               " %d FILE NAMES IGNORED (MAX %d)\n", file_names_ignored, FILE_NAMES_MAX);
}

} // namespace

void korta_main(int argc, char **argv)
{
    parse_command_line(argc, argv);
    log_open(argv[0]);
    report_ignored_names();
    line_start(1);
    plat_traps_set();
    run_transfer();
    report("END OF KRT %s\n", "END OF KRT %s\n", time_stamp());
    plat_sleep_second();
    stop_prompt(STOP_FINAL);
    clean_exit(0);
}

void clean_exit(int16_t code)
{
    received_file_stop();
    log_close();
    line_close(run_config.channel, 0);
    plat_traps_restore();
    if (code == 0 && run_failed != 0)
        code = 1;
    plat_exit(code);
}

void exit_status_fail(void)
{
    run_failed = 1;
}

int16_t exit_status_failed(void)
{
    return run_failed;
}

void exit_status_reset(void)
{
    run_failed = 0;
}
