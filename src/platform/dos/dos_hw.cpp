// The PC hardware interface of the DOS build: real port instructions, the
// interrupt flag, DOS's vector services, far memory reads and BIOS calls.
//
// A driver's service routine becomes an interrupt entry through one of the
// service slots of dos_start.S: the slot's entry saves every register,
// loads the data segment, switches to the slot's own stack, calls the
// routine and returns from the interrupt.
#include "platform/dos/dos_sys.h"
#include "platform/hw.h"

extern "C" {
extern plat_service_entry dos_service_entries[];
void dos_service_stub0(void);
void dos_service_stub1(void);
void dos_service_stub2(void);
}

namespace {

void (*const service_stubs[])(void) = {dos_service_stub0, dos_service_stub1, dos_service_stub2};
constexpr int kSlots = sizeof service_stubs / sizeof service_stubs[0];

}  // namespace

uint8_t plat_port_in(uint16_t port)
{
    uint8_t value;
    asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

void plat_port_out(uint16_t port, uint8_t value)
{
    asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port));
}

uint16_t plat_port_in_word(uint16_t port)
{
    uint16_t value;
    asm volatile("inw %w1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

uint16_t plat_irq_save_disable(void)
{
    uint16_t flags;
    asm volatile("pushfw\n\tpopw %0\n\tcli" : "=r"(flags) : : "memory");
    return flags;
}

void plat_irq_restore(uint16_t flags)
{
    asm volatile("pushw %0\n\tpopfw" : : "r"(flags) : "memory", "cc");
}

void plat_irq_enable(void) { asm volatile("sti" : : : "memory"); }

void plat_irq_disable(void) { asm volatile("cli" : : : "memory"); }

void plat_vector_get(uint8_t vector, uint16_t* segment, uint16_t* offset)
{
    dos_regs r = dos_regs_for(static_cast<uint16_t>(0x3500 | vector));
    dos_call(&r);
    *segment = r.es;
    *offset = r.bx;
}

void plat_vector_set(uint8_t vector, uint16_t segment, uint16_t offset)
{
    dos_regs r = dos_regs_for(static_cast<uint16_t>(0x2500 | vector));
    r.ds = segment;
    r.dx = offset;
    dos_call(&r);
}

// The slot already serving entry, else the first free one. The vector is
// written only once the slot holds the routine.
void plat_vector_install(uint8_t vector, plat_service_entry entry)
{
    int slot = 0;
    while (slot < kSlots && dos_service_entries[slot] != entry)
        ++slot;
    if (slot == kSlots) {
        slot = 0;
        while (slot < kSlots && dos_service_entries[slot] != nullptr)
            ++slot;
    }
    if (slot == kSlots)
        return;
    dos_service_entries[slot] = entry;
    plat_vector_set(vector, dos_code_segment(), dos_code_offset(service_stubs[slot]));
}

uint8_t plat_peek_byte(uint16_t segment, uint16_t offset)
{
    uint8_t value;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
                 : "=q"(value)
                 : "r"(segment), "b"(static_cast<uint32_t>(offset))
                 : "memory");
    return value;
}

uint16_t plat_peek_word(uint16_t segment, uint16_t offset)
{
    uint16_t value;
    asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0"
                 : "=r"(value)
                 : "r"(segment), "b"(static_cast<uint32_t>(offset))
                 : "memory");
    return value;
}

namespace {

void regs_out(const dos_regs& r, plat_regs* out)
{
    out->ax = r.ax;
    out->bx = r.bx;
    out->dx = r.dx;
    out->si = r.si;
    out->ds = r.ds;
    out->es = r.es;
    out->carry = (r.flags & DOS_CARRY) != 0 ? 1 : 0;
}

}  // namespace

void plat_dosv_font_query(plat_regs* out)
{
    dos_regs r = dos_regs_for(0x5000);
    r.bx = 0x0100;
    r.dx = 0x1010;
    r.bp = 0;
    r.es = 0;
    dos_intr(0x15, &r);
    regs_out(r, out);
}

void plat_dos_dbcs_table(plat_regs* out)
{
    dos_regs r = dos_regs_for(0x6300);
    r.ds = 0;
    r.si = 0;
    dos_intr(0x21, &r);
    regs_out(r, out);
}

void plat_ax_video_query(plat_regs* out)
{
    dos_regs r = dos_regs_for(0x5001);
    dos_intr(0x10, &r);
    regs_out(r, out);
}

void plat_j3100_video_query(plat_regs* out)
{
    dos_regs r = dos_regs_for(0x8800);
    r.bx = 0;
    r.es = 0;
    dos_intr(0x10, &r);
    regs_out(r, out);
}

void plat_pc98_calendar_read(uint8_t date[6])
{
    dos_regs r = dos_regs_for(0x0000);
    r.bx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(date));
    dos_intr(0x1C, &r);
}
