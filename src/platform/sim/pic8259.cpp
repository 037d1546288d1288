// The 8259A model in the state the BIOS leaves it (fixed priority, edge
// triggered requests, non-specific end of interrupt), with the mask register
// and the OCW3 choice of reading the request or the in-service register; and
// the 8253 counter 2 loaded low byte first.
#include "platform/sim/sim.h"

namespace sim {

void pic8259::write_command(uint8_t value)
{
    if (value & 0x10)
        return;  // an initialisation word: the BIOS's set-up is kept
    if ((value & 0x18) == 0x08) {
        if (value & 0x02)
            read_isr = (value & 0x01) != 0;
        return;
    }
    uint8_t op = value >> 5;
    if (op == 1) {  // non-specific end of interrupt
        for (int i = 0; i < 8; ++i) {
            if (isr & (1u << i)) {
                isr = static_cast<uint8_t>(isr & ~(1u << i));
                break;
            }
        }
        ++end_of_interrupts;
    } else if (op == 3) {  // specific end of interrupt
        isr = static_cast<uint8_t>(isr & ~(1u << (value & 7)));
        ++end_of_interrupts;
    }
}

void pic8259::input(int line, bool level)
{
    uint8_t bit = static_cast<uint8_t>(1u << line);
    if (level && !(levels & bit))
        irr |= bit;
    levels = level ? static_cast<uint8_t>(levels | bit) : static_cast<uint8_t>(levels & ~bit);
}

int pic8259::pending() const
{
    uint8_t requests = static_cast<uint8_t>(irr & ~imr);
    for (int i = 0; i < 8; ++i) {
        if (isr & (1u << i))
            return -1;
        if (requests & (1u << i))
            return i;
    }
    return -1;
}

void pic8259::acknowledge(int line)
{
    uint8_t bit = static_cast<uint8_t>(1u << line);
    irr = static_cast<uint8_t>(irr & ~bit);
    isr |= bit;
}

void pit_counter2::write_control(uint8_t value)
{
    if ((value >> 6) != 2)
        return;  // another counter
    control = value;
    high_next = false;
}

void pit_counter2::write_count(uint8_t value)
{
    if (!high_next) {
        divisor = static_cast<uint16_t>((divisor & 0xFF00) | value);
        high_next = true;
    } else {
        divisor = static_cast<uint16_t>((divisor & 0x00FF) | (value << 8));
        high_next = false;
        ++loads;
    }
}

}  // namespace sim
