// The PC hardware interface on a POSIX or a Windows host, which has none of
// it: ports read as an empty bus (0xFF), memory reads as 0, vectors hold
// nothing and every BIOS or DOS service comes back with the carry set and
// the registers as they were passed in. Machine detection never gets this
// far on such a host (its machine code is fixed), so these answers only
// keep korta whole.
#include "platform/hw.h"

#include <cstring>

uint8_t plat_port_in(uint16_t) { return 0xFF; }
void plat_port_out(uint16_t, uint8_t) {}
uint16_t plat_port_in_word(uint16_t) { return 0xFFFF; }

uint16_t plat_irq_save_disable(void) { return 0; }
void plat_irq_restore(uint16_t) {}
void plat_irq_enable(void) {}
void plat_irq_disable(void) {}

void plat_vector_get(uint8_t, uint16_t* segment, uint16_t* offset)
{
    *segment = 0;
    *offset = 0;
}
void plat_vector_set(uint8_t, uint16_t, uint16_t) {}
void plat_vector_install(uint8_t, plat_service_entry) {}

uint8_t plat_peek_byte(uint16_t, uint16_t) { return 0; }
uint16_t plat_peek_word(uint16_t, uint16_t) { return 0; }

namespace {

void unchanged(plat_regs* out, uint16_t ax, uint16_t bx, uint16_t dx)
{
    *out = plat_regs{};
    out->ax = ax;
    out->bx = bx;
    out->dx = dx;
    out->carry = 1;
}

}  // namespace

void plat_dosv_font_query(plat_regs* out) { unchanged(out, 0x5000, 0x0100, 0x1010); }
void plat_dos_dbcs_table(plat_regs* out) { unchanged(out, 0x6300, 0, 0); }
void plat_ax_video_query(plat_regs* out) { unchanged(out, 0x5001, 0, 0); }
void plat_j3100_video_query(plat_regs* out) { unchanged(out, 0x8800, 0, 0); }
void plat_pc98_calendar_read(uint8_t date[6]) { std::memset(date, 0, 6); }
