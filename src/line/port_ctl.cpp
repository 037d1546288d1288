// The ring and flow-control rules shared by every line back end.
#include "line/port_ctl.h"

#include <stdlib.h>

#include "frame/run_config.h"

namespace {

// Smallest ring whose water marks keep low < high <= near_full.
const uint16_t ring_size_min = 64;

int16_t ring_size_valid(uint16_t n)
{
    // Clearing the lowest set bit leaves zero only for a power of two. A ring of 64 gives marks
    // 16, 48 and 54, while 32 would put near_full (22) below high_water (24).
    return n >= ring_size_min && (n & (n - 1u)) == 0 ? 1 : 0;
}

uint8_t stop_byte(const port_ctl* port)
{
    return port->flow == 1 ? PORT_DC3 : PORT_DC3_HIGH;
}

int16_t stop_level_reached(const port_ctl* port, const port_hw* hw)
{
    if (port->count < port->high_water)
        return 0;
    // With dc3_at_near_full set, a 256-byte ring passes high_water at 192 but holds DC3 back until
    // count reaches 246.
    return hw->dc3_at_near_full && port->count < port->near_full ? 0 : 1;
}

}  // namespace

int16_t port_setup(port_ctl* port, line_config* config)
{
    if (!ring_size_valid(config->ring_size))
        return -1;
    // Releases the ring of an earlier open, so port->ring must be null or a malloc result even on
    // the first call.
    port_free(port);
    port->ring_size = config->ring_size;
    // The free-running counters wrap at 65536, a multiple of the ring size, so masked indexes stay
    // continuous across the wrap.
    port->ring_mask = static_cast<uint16_t>(config->ring_size - 1u);
    port->near_full = static_cast<uint16_t>(config->ring_size - 10u);
    port->ring = static_cast<uint8_t*>(malloc(config->ring_size));
    if (port->ring == nullptr)
        return -1;
    port->rd = 0;
    port->wr = 0;
    port->count = 0;
    port->low_water = static_cast<uint16_t>(config->ring_size >> 2);
    port->high_water = static_cast<uint16_t>(3u * (config->ring_size >> 2));
    port->err_parity = 0;
    port->err_overrun = 0;
    port->err_framing = 0;
    port->err_overflow = 0;
    // Flows 1 and 2 start held until the peer's first DC1. Flow 3 may send at once, so this test
    // must come before 3 is folded into 2.
    port->tx_held = config->flow == 0 || config->flow == 3 ? 0 : 1;
    if (config->flow == 3)
        config->flow = 2;
    port->dc1_owed = config->direction == 0 ? 1 : 0;
    port->flow = config->flow;
    port->direction = config->direction;
    return 0;
}

void port_speed_set(port_ctl* port, const line_config* config)
{
    if (config->speed == 0)
        port->flow = -1;
}

void port_receive(port_ctl* port, const port_hw* hw, uint8_t byte, uint8_t errors)
{
    // A byte with an error flag is never taken as a flow code, but it still goes into the ring.
    if (errors != 0) {
        if (errors & PORT_ERR_PARITY)
            ++port->err_parity;
        if (errors & PORT_ERR_OVERRUN)
            ++port->err_overrun;
        if (errors & PORT_ERR_FRAMING)
            ++port->err_framing;
    } else if (port_obeys_flow_codes(port)) {
        if (byte == PORT_DC3 || byte == PORT_DC3_HIGH) {
            port->tx_held = 1;
            return;
        }
        if (byte == PORT_DC1) {
            port->tx_held = 0;
            return;
        }
    }
    if (port->count < port->ring_size) {
        port->ring[port->wr & port->ring_mask] = byte;
        ++port->wr;
        ++port->count;
    } else {
        ++port->err_overflow;
    }
    if (port->direction != 0)
        return;
    if (port->flow != 0) {
        // dc1_owed also records that the peer is stopped, so one DC3 goes out per stop, and none
        // before the first DC1.
        if (port->dc1_owed == 0 && stop_level_reached(port, hw)) {
            port->dc1_owed = 1;
            hw->tx_write(port, stop_byte(port));
        }
    } else if (port->count >= port->high_water) {
        hw->rts_set(port, 0);
    }
}

int16_t port_getc(port_ctl* port, const port_hw* hw)
{
    if (port->count == 0) {
        // If the transmitter is busy the debt stays, and the next call on an empty ring tries
        // again.
        if (port->dc1_owed && port->flow != 0 && hw->tx_ready(port) &&
            (!hw->dc1_needs_cts || port->cts_on)) {
            port->dc1_owed = 0;
            hw->tx_write(port, PORT_DC1);
        }
        if (hw->empty_sample)
            hw->empty_sample(port);
        return -1;
    }
    // port_receive may change count at interrupt time, and an interrupt inside the decrement could
    // lose its update.
    uint16_t saved = hw->irq_hold ? hw->irq_hold() : 0;
    uint8_t byte = port->ring[port->rd & port->ring_mask];
    ++port->rd;
    --port->count;
    if (hw->irq_release)
        hw->irq_release(saved);
    if (port->dc1_owed && port->flow != 0 && port->count <= port->low_water) {
        port->dc1_owed = 0;
        hw->tx_write(port, PORT_DC1);
    } else if (port->flow == 0 && port->count <= port->low_water) {
        hw->rts_set(port, 1);
    }
    return byte;
}

int16_t port_putc(port_ctl* port, const port_hw* hw, uint8_t byte)
{
    // Reporting success before the modem lines are checked keeps a caller from waiting at speed 0.
    if (port->flow == -1)
        return 0;
    if (!hw->send_allowed(port))
        return -1;
    if (port->tx_held == 0 && hw->tx_ready(port)) {
        hw->tx_write(port, byte);
        return 0;
    }
    return -1;
}

int16_t port_obeys_flow_codes(const port_ctl* port)
{
    return port->direction != 0 && port->flow != 0 ? 1 : 0;
}

int16_t port_rx_count(const port_ctl* port)
{
    return static_cast<int16_t>(port->count);
}

int16_t port_status(const port_ctl* port)
{
    // The order sets the priority: overflow together with parity gives 4. Reading clears no
    // counter, so an error stays reported until port_setup.
    if (port->err_overflow)
        return 4;
    if (port->err_parity)
        return 1;
    if (port->err_overrun)
        return 2;
    if (port->err_framing)
        return 3;
    if (port->dsr_on == 0)
        return 5;
    return 0;
}

void port_free(port_ctl* port)
{
    free(port->ring);
    port->ring = nullptr;
}
