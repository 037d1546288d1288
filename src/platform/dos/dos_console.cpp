// The screen, standard output, keyboard, clock and process of the DOS build.
//
// The screen is handle 2 and standard output handle 1; standard output is
// kept in a 512-byte block while it goes to a file, and written at once on
// the console. Keys come from DOS direct console input (06h), which neither
// waits nor echoes nor acts on Ctrl-C. The clock is DOS's time of day and
// the BIOS tick count. The traps point interrupts 06h and 23h at a handler
// that returns at once.
#include "platform/dos/dos_sys.h"
#include "platform/platform.h"

#include <string.h>

namespace {

constexpr uint16_t kStdout = 1;
constexpr uint16_t kScreen = 2;

char stdout_block[512];
uint16_t stdout_len;
int16_t stdout_is_file = -1;  // -1: not asked yet
int16_t stdout_is_console = -1;

void handle_write(uint16_t handle, const char* text, uint16_t len)
{
    dos_regs r = dos_regs_for(0x4000);
    r.bx = handle;
    r.cx = len;
    r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(text));
    dos_call(&r);
}

// IOCTL get device information: bit 7 is set for a character device.
bool handle_is_file(uint16_t handle)
{
    dos_regs r = dos_regs_for(0x4400);
    r.bx = handle;
    return dos_call(&r) == 0 && (r.dx & 0x80) == 0;
}

// Bit 1 of the same answer is set for the console's output device.
bool handle_is_console(uint16_t handle)
{
    dos_regs r = dos_regs_for(0x4400);
    r.bx = handle;
    return dos_call(&r) == 0 && (r.dx & 0x82) == 0x82;
}

void stdout_flush(void)
{
    if (stdout_len > 0)
        handle_write(kStdout, stdout_block, stdout_len);
    stdout_len = 0;
}

struct saved_vector {
    uint16_t segment;
    uint16_t offset;
};
saved_vector saved_trap_06;
saved_vector saved_trap_23;
bool traps_set;

saved_vector vector_read(uint8_t number)
{
    dos_regs r = dos_regs_for(static_cast<uint16_t>(0x3500 | number));
    dos_call(&r);
    return saved_vector{r.es, r.bx};
}

void vector_write(uint8_t number, saved_vector v)
{
    dos_regs r = dos_regs_for(static_cast<uint16_t>(0x2500 | number));
    r.ds = v.segment;
    r.dx = v.offset;
    dos_call(&r);
}

uint32_t hundredths_of_day(void)
{
    dos_regs r = dos_regs_for(0x2C00);
    dos_call(&r);
    uint32_t hour = r.cx >> 8, minute = r.cx & 0xFF, second = r.dx >> 8, hundredth = r.dx & 0xFF;
    return ((hour * 60 + minute) * 60 + second) * 100 + hundredth;
}

uint32_t bios_ticks(void)
{
    uint32_t low, high;
    asm volatile("movw $0x40, %%ax\n\tmovw %%ax, %%fs\n\t"
                 "cli\n\tmovzwl %%fs:0x6C, %0\n\tmovzwl %%fs:0x6E, %1\n\tsti"
                 : "=r"(low), "=r"(high)
                 :
                 : "ax");
    return high << 16 | low;
}

}  // namespace

void plat_screen_write(const char* text, uint16_t len) { handle_write(kScreen, text, len); }

void plat_stdout_write(const char* text, uint16_t len)
{
    if (stdout_is_file < 0)
        stdout_is_file = handle_is_file(kStdout) ? 1 : 0;
    if (stdout_is_file == 0) {
        handle_write(kStdout, text, len);
        return;
    }
    while (len > 0) {
        uint16_t room = static_cast<uint16_t>(sizeof stdout_block - stdout_len);
        uint16_t part = len < room ? len : room;
        memcpy(stdout_block + stdout_len, text, part);
        stdout_len = static_cast<uint16_t>(stdout_len + part);
        text += part;
        len = static_cast<uint16_t>(len - part);
        if (stdout_len == sizeof stdout_block)
            stdout_flush();
    }
}

// The DOS console interprets the escape sequences itself (ANSI.SYS).
int16_t plat_screen_colour(void) { return 1; }
int16_t plat_stdout_colour(void) { return 1; }

int16_t plat_stdout_terminal(void)
{
    if (stdout_is_console < 0)
        stdout_is_console = handle_is_console(kStdout) ? 1 : 0;
    return stdout_is_console;
}

int16_t plat_text_sjis(void) { return 1; }

int16_t plat_kbd_poll(void)
{
    dos_regs r = dos_regs_for(0x0600);
    r.dx = 0x00FF;
    dos_intr(0x21, &r);
    if ((r.flags & DOS_ZERO) != 0)
        return -1;
    return static_cast<int16_t>(r.ax & 0xFF);
}

void plat_line_activity(void) {}

// The DOS poll never idles, so it needs no wake-up time.
void plat_line_wake_in_us(uint32_t) {}

void plat_pause(void) {}

void plat_time_of_day(int16_t* hour, int16_t* minute, int16_t* second)
{
    dos_regs r = dos_regs_for(0x2C00);
    dos_call(&r);
    *hour = static_cast<int16_t>(r.cx >> 8);
    *minute = static_cast<int16_t>(r.cx & 0xFF);
    *second = static_cast<int16_t>(r.dx >> 8);
}

void plat_sleep_second(void)
{
    constexpr uint32_t day = 24ul * 60 * 60 * 100;
    uint32_t start = hundredths_of_day();
    for (;;) {
        uint32_t now = hundredths_of_day();
        if ((now + day - start) % day >= 100)
            return;
    }
}

// The tick count restarts at midnight; the clock goes on counting across.
uint32_t plat_monotonic_ms(void)
{
    static uint32_t last_ticks;
    static uint32_t day_offset_ms;
    uint32_t ticks = bios_ticks();
    if (ticks < last_ticks)
        day_offset_ms += 86400000ul;
    last_ticks = ticks;
    return day_offset_ms + ticks * 55 - ticks * 75 / 1000;
}

void plat_traps_set(void)
{
    if (traps_set)
        return;
    saved_trap_06 = vector_read(0x06);
    saved_trap_23 = vector_read(0x23);
    saved_vector trap{dos_code_segment(), dos_code_offset(dos_trap_iret)};
    vector_write(0x06, trap);
    vector_write(0x23, trap);
    traps_set = true;
}

void plat_traps_restore(void)
{
    if (!traps_set)
        return;
    vector_write(0x06, saved_trap_06);
    vector_write(0x23, saved_trap_23);
    traps_set = false;
}

int16_t plat_stop_requested(void) { return 0; }

uint16_t plat_machine_code(void) { return 0; }

void dos_flush_all_files(void);

void dos_flush_all(void)
{
    stdout_flush();
    dos_flush_all_files();
}

[[noreturn]] void plat_exit(int16_t code)
{
    dos_scratch_remove();
    dos_flush_all();
    plat_traps_restore();
    dos_regs r = dos_regs_for(static_cast<uint16_t>(0x4C00 | (code & 0xFF)));
    for (;;)
        dos_intr(0x21, &r);
}
