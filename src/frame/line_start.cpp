// Line start-up: speed check, driver and timer by machine, open, banner.
//
// The high byte of machine_code picks a row of the machine table: the name
// shown in the label, the driver's open with its line configuration, and
// the seconds timer. The host rows (a POSIX or a Windows build on a serial
// device) also show the device path the host line opened.
#include "frame/line_start.h"

#include <string.h>

#include "frame/received_file.h"
#include "frame/report.h"
#include "frame/run_config.h"
#include "line/line.h"
#include "platform/platform.h"

namespace {

typedef int16_t (*line_open_fn)(int16_t channel, line_config* config);

struct machine_row {
    uint8_t high_byte;
    const char* name;
    line_open_fn open;
    int16_t uses_pc98_config; // 1: line_config_pc98, 0: line_config_ibm
    elapsed_check_fn elapsed_check;
    int16_t shows_device; // 1: the host device path follows the name
};

const machine_row machines[] = {
    {0x98, " PC98 ", line_open_pc98, 1, elapsed_check_pc98, 0},
    {0x56, " DOS/Vj ", line_open_ibm, 0, elapsed_check_ibm, 0},
    {0x76, " DOS/Ve ", line_open_ibm, 0, elapsed_check_ibm, 0},
    {0x4A, " J3100j ", line_open_ibm, 0, elapsed_check_ibm, 0},
    {0x6A, " J3100e ", line_open_ibm, 0, elapsed_check_ibm, 0},
    {0x41, " AXj ", line_open_ibm, 0, elapsed_check_ibm, 0},
    {0x61, " AXe ", line_open_ibm, 0, elapsed_check_ibm, 0},
    {0x65, " IBM-PC ", line_open_ibm, 0, elapsed_check_ibm, 0},
#if PLAT_DOS_CONVENTIONS == 0
    {0x50, " POSIX ", line_open_host, 0, elapsed_check_host, 1},
    {0x57, " WIN32 ", line_open_host, 0, elapsed_check_host, 1},
#endif
};

const int32_t accepted_speeds[] = {38400, 19200, 9600, 4800, 2400, 1200, 600, 300, 150, 75, 0};

char machine_label[64];

void label_append(const char* text)
{
    size_t used = strlen(machine_label);
    size_t room = sizeof machine_label - 1 - used;
    size_t len = strlen(text);
    if (len > room)
        len = room;
    memcpy(machine_label + used, text, len);
    machine_label[used + len] = '\0';
}

// The host row names the serial device the host line opened (none after a
// failed open: the host line has named it in its own message).
void label_append_device(void)
{
#if PLAT_DOS_CONVENTIONS == 0
    const char* device = line_host_device();
    if (device[0] == '\0')
        return;
    label_append(device);
    label_append(" ");
#endif
}

bool speed_accepted(int32_t speed)
{
    for (int32_t accepted : accepted_speeds) {
        if (speed == accepted)
            return true;
    }
    return false;
}

const machine_row *find_machine(uint8_t high_byte)
{
    for (const machine_row& row : machines) {
        if (row.high_byte == high_byte)
            return &row;
    }
    return nullptr;
}

// Ends the run after a failed start; a re-start (within a transfer) first
// ends the reception it may have open, so that its file is reported, and
// puts the traps back.
[[noreturn]] void start_failed(int16_t first)
{
    if (first != 1)
        received_file_stop();
    log_close();
    if (first != 1)
        plat_traps_restore();
    plat_exit(1);
}

const char* mode_text(void)
{
    if (run_config.protocol_a != 0)
        return "PROTOCOL-A ";
    if (run_config.a_server != 0)
        return "PROTOCOL-A (SERVER) ";
    if (run_config.b_server != 0)
        return "PROTOCOL-B (SERVER) ";
    return "PROTOCOL-B MODE ";
}

void write_banner(int32_t speed)
{
    report("%s %ldbps INIT. CTRL-X to END\n", "%s %ldbps INIT.\n", machine_label,
           static_cast<long>(speed));
    report("%s", "%s", mode_text());
    const char* mode_end = run_config.expand_subprograms != 0 ? " MODE\n" : "NO SUB MODE\n";
    report("%s", "%s", mode_end);
}

} // namespace

void line_start(int16_t first)
{
    machine_label[0] = '\0';
    if (first == 1)
        label_append(version_tag);
    int32_t speed = run_config.line_config_ibm.speed;
    if (!speed_accepted(speed)) {
        report(" %ldbps CAN NOT SET SPEED.\n", " %ldbps CAN NOT SET SPEED.\n",
               static_cast<long>(speed));
        start_failed(first);
    }
    const machine_row *row = find_machine(static_cast<uint8_t>(machine_code >> 8));
    if (row == nullptr) {
        report("%s NO SUPORT MACHINE.\n", "%s NO SUPORT MACHINE.\n", machine_label);
        start_failed(first);
    }
    label_append(row->name);
    run_config.elapsed_check = row->elapsed_check;
    line_config* config =
        row->uses_pc98_config != 0 ? &run_config.line_config_pc98 : &run_config.line_config_ibm;
    int16_t opened = row->open(run_config.channel, config);
    if (row->shows_device != 0)
        label_append_device();
    if (opened != 0) {
        report("%s\nRS-232C CAN NOT INIT.\n", "%s\nRS-232C CAN NOT INIT.\n", machine_label);
        start_failed(first);
    }
    if (first == 1)
        write_banner(speed);
}
