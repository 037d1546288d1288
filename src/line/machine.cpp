// Machine detection: the seven probes and the order that decides.
#include "line/machine.h"

#include "platform/hw.h"
#include "platform/platform.h"

namespace {

// Decides which family of DOS machine is running from low memory, BIOS and DOS answers and port
// reads. detect_machine prefers a code supplied by the host, then tries the IBM, PC-98 and port
// probes in turn, and the first match wins. On an IBM match, ibm_letter runs a second chain for
// the high byte and the video mode fills the low one.
const uint16_t bios_data_segment = 0x40;
const uint16_t video_mode_offset = 0x49;

uint8_t video_mode(void)
{
    return static_cast<uint8_t>(plat_peek_byte(bios_data_segment, video_mode_offset) & 0x7F);
}

int16_t is_in(uint16_t value, uint16_t low, uint16_t high)
{
    return value >= low && value <= high ? 1 : 0;
}

// The PC-98 BIOS keyboard buffer: sixteen 2-byte entries at 0000:0502,
// head and tail pointers and the entry count.
const uint16_t kbd_buffer_start = 0x0502, kbd_buffer_end = 0x0522;

int16_t pc98_keyboard_buffer(void)
{
    uint16_t head = plat_peek_word(0, 0x0524);
    uint16_t tail = plat_peek_word(0, 0x0526);
    if (!is_in(head, kbd_buffer_start, kbd_buffer_end - 1) ||
        !is_in(tail, kbd_buffer_start, kbd_buffer_end - 1))
        return 0;
    // Interrupts are held off so that a keystroke cannot change count, head and tail between the
    // reads; the pointers are therefore read again here.
    uint16_t flags = plat_irq_save_disable();
    uint8_t entries = plat_peek_byte(0, 0x0528);
    head = plat_peek_word(0, 0x0524);
    tail = plat_peek_word(0, 0x0526);
    uint16_t expected = static_cast<uint16_t>(head + 2u * entries);
    // The buffer is a ring of 0x20 bytes: head 0x051E with 3 entries gives 0x0524, which wraps to
    // 0x0504.
    if (expected >= kbd_buffer_end)
        expected = static_cast<uint16_t>(expected - (kbd_buffer_end - kbd_buffer_start));
    plat_irq_restore(flags);
    return expected == tail ? 1 : 0;
}

// The screen settings DOS keeps in segment 0060h: 20 or 25 lines, the
// last text line one less when the function key line is shown.
int16_t pc98_screen_settings(void)
{
    uint8_t key_line = plat_peek_byte(0x60, 0x111);
    uint8_t last_line = plat_peek_byte(0x60, 0x112);
    uint8_t lines_25 = plat_peek_byte(0x60, 0x113);
    if (key_line >= 3)
        return 0;
    uint8_t last = 0;
    if (lines_25 == 0)
        last = 0x13;
    else if (lines_25 == 1)
        last = 0x18;
    else
        return 0;
    // With 25 lines the last index is 0x18, or 0x17 when the key line takes the bottom row.
    if (key_line != 0)
        --last;
    return last_line == last ? 1 : 0;
}

int16_t ibm_letter(void)
{
    // A DOS/V answer settles the letter, even when its language probe returns 'e'; the AX and
    // J-3100 queries are then not made.
    if (probe_dosv())
        return probe_dosv_language();
    int16_t letter = probe_ax();
    if (letter == 0)
        letter = probe_j3100();
    return letter != 0 ? letter : 'e';
}

}  // namespace

int16_t probe_ibm(void)
{
    if (plat_peek_word(bios_data_segment, 0x80) == 0x001E &&
        plat_peek_word(bios_data_segment, 0x82) == 0x003E)
        return 1;
    // If the keyboard buffer bounds are not the usual ones, both the first serial and the first
    // parallel address must be standard.
    uint16_t serial = plat_peek_word(bios_data_segment, 0x00);
    uint16_t parallel = plat_peek_word(bios_data_segment, 0x08);
    if ((serial == 0x3F8 || serial == 0x2F8) &&
        (parallel == 0x378 || parallel == 0x278 || parallel == 0x3BC))
        return 1;
    return 0;
}

int16_t probe_dosv(void)
{
    plat_regs r;
    plat_dosv_font_query(&r);
    if (r.carry || (r.ax >> 8) != 0)
        return 0;
    return r.es != 0 || r.bx != 0x0100 ? 1 : 0;
}

int16_t probe_dosv_language(void)
{
    plat_regs r;
    plat_dos_dbcs_table(&r);
    if (r.ds == 0 && r.si == 0)
        return 'e';
    // A zero first word ends the table at once, so it holds no lead-byte ranges.
    return plat_peek_word(r.ds, r.si) != 0 ? 'V' : 'v';
}

int16_t probe_ax(void)
{
    plat_regs r;
    plat_ax_video_query(&r);
    if ((r.ax & 0xFF) != 0)
        return 0;
    if (r.bx == 0x0001)
        return 'a';
    if (r.bx == 0x0051)
        return 'A';
    return 0;
}

int16_t probe_j3100(void)
{
    plat_regs r;
    plat_j3100_video_query(&r);
    if (r.es == 0 && r.bx == 0)
        return 0;
    uint8_t mode = video_mode();
    if (mode == 0x62 || is_in(mode, 0x64, 0x67) || mode == 0x72 || is_in(mode, 0x74, 0x77))
        return 'J';
    return 'j';
}

int16_t probe_pc98(void)
{
    return pc98_keyboard_buffer() || pc98_screen_settings() ? 1 : 0;
}

int16_t probe_port30(void)
{
    // A word read takes port 0x30 into the low byte and 0x31 into the high byte. If all ports read
    // 0xFF, each of the three tests below fails.
    uint16_t word = plat_port_in_word(0x30);
    uint8_t byte = plat_port_in(0x20E);
    uint8_t low = static_cast<uint8_t>(word);
    uint8_t high = static_cast<uint8_t>(word >> 8);
    return byte <= 1 && low >= 1 && low <= 7 && high != 0xFF ? 1 : 0;
}

uint16_t detect_machine(void)
{
    uint16_t host = plat_machine_code();
    if (host != 0)
        return host;
    if (probe_ibm())
        return static_cast<uint16_t>((ibm_letter() << 8) | video_mode());
    if (probe_pc98())
        return 0x98FF;
    if (probe_port30())
        return 0xD4FE;
    return 0x00FF;
}
