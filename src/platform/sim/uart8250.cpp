// The 8250 model: the divisor latch behind bit 7 of the line control
// register, the line and modem status with their clear-on-read bits, the
// interrupt identification by priority, a holding and a shift register.
#include "platform/sim/sim.h"
#include "platform/sim/sim_internal.h"

namespace sim {

namespace {
// Models a serial chip from two sides. A program's side is read and write, which pick a register
// by offset; the wire's side is tick, which moves a byte from thr through the shift register to
// sent and peer, and receive and set_modem, which bring events in. Both sides meet in shared
// flags, from which lsr, msr and iir compute their bytes. The clearing is left to read, and each
// register access or incoming event ends in detail::changed().
const uint8_t lcr_dlab = 0x80;
const uint8_t ier_rx = 0x01, ier_thre = 0x02, ier_line = 0x04, ier_modem = 0x08;
}

uint8_t uart8250::lsr() const
{
    uint8_t s = 0;
    if (data_ready)
        s |= 0x01;
    if (overrun)
        s |= 0x02;
    if (parity)
        s |= 0x04;
    if (framing)
        s |= 0x08;
    if (!thr_full)
        s |= 0x20;
    if (tx_idle())
        s |= 0x40;
    return s;
}

uint8_t uart8250::msr() const
{
    uint8_t s = msr_delta;
    if (cts_in)
        s |= 0x10;
    if (dsr_in)
        s |= 0x20;
    return s;
}

uint8_t uart8250::iir() const
{
    // The tests run from highest to lowest priority and report one cause: with overrun and
    // data_ready both enabled this gives 0x06 until read(5) clears the error, then 0x04.
    if ((ier & ier_line) && (overrun || parity || framing))
        return 0x06;
    if ((ier & ier_rx) && data_ready)
        return 0x04;
    if ((ier & ier_thre) && thre_pending)
        return 0x02;
    if ((ier & ier_modem) && msr_delta)
        return 0x00;
    return 0x01;
}

void uart8250::write(uint16_t reg, uint8_t value)
{
    switch (reg) {
    case 0:
        if (lcr & lcr_dlab) {
            dll = value;
        } else {
            if (thr_full)
                ++tx_overwritten;
            thr = value;
            thr_full = true;
            thre_pending = false;
        }
        break;
    case 1:
        if (lcr & lcr_dlab) {
            dlm = value;
        } else {
            // Taken before ier changes: only switching the enable from off to on with thr empty
            // raises the interrupt, not writing the same ier again.
            bool had_thre = (ier & ier_thre) != 0;
            ier = value & 0x0F;
            if (!had_thre && (ier & ier_thre) && !thr_full)
                thre_pending = true;
        }
        break;
    case 3:
        lcr = value;
        break;
    case 4:
        mcr = value & 0x1F;
        break;
    case 7:
        scratch = value;
        break;
    default:
        break;  // +2, +5, +6 take no writes on the 8250
    }
    detail::changed();
}

uint8_t uart8250::read(uint16_t reg)
{
    uint8_t v = 0xFF;
    switch (reg) {
    case 0:
        if (lcr & lcr_dlab) {
            v = dll;
        } else {
            v = rbr;
            data_ready = false;
        }
        break;
    case 1:
        v = (lcr & lcr_dlab) ? dlm : ier;
        break;
    case 2:
        v = iir();
        // Reading acknowledges the empty holding register only when that is the cause reported;
        // under a higher cause it stays pending.
        if (v == 0x02)
            thre_pending = false;
        break;
    case 3:
        v = lcr;
        break;
    case 4:
        v = mcr;
        break;
    case 5:
        v = lsr();
        overrun = parity = framing = false;
        break;
    case 6:
        v = msr();
        msr_delta = 0;
        break;
    case 7:
        v = scratch;
        break;
    default:
        break;
    }
    detail::changed();
    return v;
}

void uart8250::tick()
{
    if (shift_busy && --shift_left == 0) {
        shift_busy = false;
        sent.push_back(shift_data);
        if (peer)
            peer->on_byte(shift_data);
    }
    // Tested after the shift ends, so a waiting byte starts in the same tick with no gap.
    if (!shift_busy && thr_full) {
        shift_data = thr;
        thr_full = false;
        shift_busy = true;
        shift_left = char_time;
        if (ier & ier_thre)
            thre_pending = true;
    }
}

void uart8250::receive(uint8_t byte, uint8_t errors)
{
    if (data_ready)
        overrun = true;
    rbr = byte;
    data_ready = true;
    if (errors & RX_PARITY)
        parity = true;
    if (errors & RX_FRAMING)
        framing = true;
    detail::changed();
}

void uart8250::set_modem(bool dsr, bool cts)
{
    // Compared before the levels are stored; a line that changes and returns between two reads
    // still leaves its bit set.
    if (cts != cts_in)
        msr_delta |= 0x01;
    if (dsr != dsr_in)
        msr_delta |= 0x02;
    cts_in = cts;
    dsr_in = dsr;
    detail::changed();
}

}  // namespace sim
