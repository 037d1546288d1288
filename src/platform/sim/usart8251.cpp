// The 8251A model: control writes (mode, sync characters, commands), the
// status byte, one receive buffer with sticky error flags, a holding and a
// shift register on the transmit side.
#include "platform/sim/sim.h"
#include "platform/sim/sim_internal.h"

namespace sim {

namespace {
// Models a serial chip whose control port takes different bytes in turn: a mode, perhaps sync
// characters, then commands. write_control tracks that order in expect_mode and sync_left, and the
// last command gates tick and receive. tick carries a byte from tx_data through the shift register
// to sent and peer; receive fills rx_data, which read_data hands out.
const uint8_t cmd_tx_enable = 0x01, cmd_rx_enable = 0x04, cmd_error_reset = 0x10,
              cmd_internal_reset = 0x40;
}

uint8_t usart8251::status() const
{
    uint8_t s = 0;
    if (!tx_full)
        s |= 0x01;
    if (rx_ready)
        s |= 0x02;
    if (tx_idle())
        s |= 0x04;
    if (parity_error)
        s |= 0x08;
    if (overrun_error)
        s |= 0x10;
    if (framing_error)
        s |= 0x20;
    if (dsr_in)
        s |= 0x80;
    return s;
}

void usart8251::write_control(uint8_t value)
{
    // Sync characters are counted off before anything else, so their values are never taken for a
    // mode or command.
    if (sync_left > 0) {
        --sync_left;
        return;
    }
    if (expect_mode) {
        mode = value;
        modes.push_back(value);
        expect_mode = false;
        // A synchronous mode byte is followed by one or two sync characters.
        if ((value & 0x03) == 0)
            sync_left = (value & 0x80) ? 1 : 2;
        return;
    }
    // A byte in either transmit register is dropped here and never reaches sent; the next control
    // byte is a mode again.
    if (value & cmd_internal_reset) {
        expect_mode = true;
        command = 0;
        rx_ready = false;
        parity_error = overrun_error = framing_error = false;
        tx_full = false;
        shift_busy = false;
        detail::changed();
        return;
    }
    if (value & cmd_error_reset)
        parity_error = overrun_error = framing_error = false;
    // The two reset bits act once and are not kept in command.
    command = static_cast<uint8_t>(value & ~(cmd_error_reset | cmd_internal_reset));
    detail::changed();
}

void usart8251::write_data(uint8_t value)
{
    if (tx_full)
        ++tx_overwritten;
    tx_data = value;
    tx_full = true;
}

uint8_t usart8251::read_data()
{
    rx_ready = false;
    detail::changed();
    return rx_data;
}

void usart8251::tick()
{
    if (shift_busy && --shift_left == 0) {
        shift_busy = false;
        sent.push_back(shift_data);
        if (peer)
            peer->on_byte(shift_data);
    }
    // cts_in and the enable gate only the start; a byte already shifting finishes without them.
    if (!shift_busy && tx_full && (command & cmd_tx_enable) && cts_in) {
        shift_data = tx_data;
        tx_full = false;
        shift_busy = true;
        shift_left = char_time;
    }
}

void usart8251::receive(uint8_t byte, uint8_t errors)
{
    if (expect_mode || sync_left > 0 || !(command & cmd_rx_enable)) {
        ++rx_dropped;
        return;
    }
    // The new byte replaces the unread one; the error flags stay through read_data until an error
    // or internal reset.
    if (rx_ready)
        overrun_error = true;
    rx_data = byte;
    rx_ready = true;
    if (errors & RX_PARITY)
        parity_error = true;
    if (errors & RX_FRAMING)
        framing_error = true;
    detail::changed();
}

void usart8251::set_modem(bool dsr, bool cts)
{
    dsr_in = dsr;
    cts_in = cts;
    detail::changed();
}

}  // namespace sim
