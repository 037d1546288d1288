// The seconds timers of the DOS machines: the PC-98 counts changes of the
// calendar clock's seconds, the IBM family counts BIOS timer ticks.
#include "line/line.h"
#include "platform/hw.h"

namespace {

uint8_t pc98_last_second;
uint16_t pc98_changes;
uint32_t ibm_start_ticks;

const uint16_t bios_data_segment = 0x40, tick_count_offset = 0x6C;
const uint32_t ticks_per_day = 0x1800B0;
const uint16_t ticks_per_second = 18;

uint32_t read_tick_count(void)
{
    uint16_t flags = plat_irq_save_disable();
    uint16_t low = plat_peek_word(bios_data_segment, tick_count_offset);
    uint16_t high = plat_peek_word(bios_data_segment, tick_count_offset + 2);
    plat_irq_restore(flags);
    return (static_cast<uint32_t>(high) << 16) | low;
}

}  // namespace

int16_t elapsed_check_pc98(int16_t n)
{
    uint8_t date[6];
    plat_pc98_calendar_read(date);
    uint8_t second = date[5];
    if (n <= 0) {
        pc98_last_second = second;
        pc98_changes = 0;
        return 0;
    }
    // A single change may come right after the restart: ask for two.
    if (n == 1)
        n = 2;
    if (second != pc98_last_second) {
        pc98_last_second = second;
        if (pc98_changes != 0xFFFFu)
            ++pc98_changes;
    }
    return pc98_changes >= static_cast<uint16_t>(n) ? 1 : 0;
}

int16_t elapsed_check_ibm(int16_t n)
{
    uint32_t ticks = read_tick_count();
    uint32_t correction = ticks < ibm_start_ticks ? ticks_per_day : 0;
    if (n <= 0) {
        ibm_start_ticks = ticks;
        return 0;
    }
    uint16_t elapsed = static_cast<uint16_t>(static_cast<uint16_t>(correction) +
                                             static_cast<uint16_t>(ticks) -
                                             static_cast<uint16_t>(ibm_start_ticks));
    uint16_t target = static_cast<uint16_t>(n * ticks_per_second);
    return target <= elapsed ? 1 : 0;
}
