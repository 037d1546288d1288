// The per-channel control block with its receive ring and flow control,
// shared by every line back end.
//
// Each back end keeps one port_ctl per channel. The receive step (run for
// every byte the hardware delivers, at interrupt time on the DOS drivers)
// fills the ring, counts line errors and stops the peer with DC3 or by
// dropping RTS; taking a byte releases the peer again with DC1 or by raising
// RTS; sending obeys the peer's DC3/DC1 and the modem lines. The rules are
// the same for every back end; the register work behind them comes from the
// back end as a port_hw table of hardware steps, together with the two
// places where the IBM rules differ (DC3 only near a full ring, the first
// DC1 only while CTS is on).
//
//   port_setup      ring and flow fields at open (-1: bad size, no memory)
//   port_speed_set  after the speed: speed 0 turns flow into -1
//   port_receive    the receive step for one byte and its error flags
//   port_getc       line_getc        port_putc     line_putc
//   port_rx_count   line_rx_count    port_status   line_status
//   port_free       frees the ring at close
#pragma once

#include <stdint.h>

struct line_config;

// A far pointer kept as segment and offset (the interrupt vector found at
// open); a host back end leaves it unused.
struct far_address {
    uint16_t offset;
    uint16_t segment;
};

struct port_ctl {
    int16_t direction;  // non-zero: sending, obey the peer; 0: receiving
    uint8_t* ring;
    uint16_t ring_size;
    uint16_t ring_mask;
    uint16_t near_full;  // ring_size - 10 (IBM DC3 level)
    uint16_t rd;         // free-running read counter
    uint16_t wr;         // free-running write counter
    uint16_t count;      // bytes waiting
    uint16_t low_water;
    uint16_t high_water;
    far_address saved_vector;
    // PC-98 hardware addresses.
    uint16_t cmd_port;
    uint16_t data_port;
    uint16_t ie_port;
    uint8_t ie_on;
    uint8_t ie_off;
    // IBM hardware address.
    uint16_t base_port;
    int16_t tx_held;   // the peer sent DC3 (or no first DC1 yet)
    int16_t dc1_owed;  // a DC1 must go out when the ring drains
    int16_t flow;      // 0, 1, 2 or -1 (speed 0)
    uint8_t cmd_shadow;  // PC-98: 8251A command byte in force
    uint8_t mcr_shadow;  // IBM: modem control register in force
    uint8_t vector;
    uint8_t irq_mask;
    uint8_t cts_on;  // IBM: CTS as last sampled
    uint16_t err_parity;
    uint16_t err_overrun;
    uint16_t err_framing;
    uint16_t err_overflow;
    int16_t dsr_on;
};

// The back end's hardware steps. Every pointer is required except
// empty_sample, irq_hold and irq_release, which may be null.
struct port_hw {
    // Returns 1 when the transmitter can take a byte now.
    int16_t (*tx_ready)(port_ctl* port);
    // Writes a byte to the transmitter (also unasked: DC1/DC3 go out at once).
    void (*tx_write)(port_ctl* port, uint8_t byte);
    // Drops (on 0) or raises (on 1) RTS.
    void (*rts_set)(port_ctl* port, int16_t on);
    // Returns 1 while the modem lines allow sending (may sample them).
    int16_t (*send_allowed)(port_ctl* port);
    // Runs after a take found the ring empty (the PC-98 samples DSR there).
    void (*empty_sample)(port_ctl* port);
    // Holds the receive interrupt off for a take; returns what irq_release
    // needs to put it back as it was.
    uint16_t (*irq_hold)(void);
    void (*irq_release)(uint16_t saved);
    // IBM: DC3 goes out only once count has also reached near_full.
    uint8_t dc3_at_near_full;
    // IBM: the DC1 of an empty ring also needs cts_on.
    uint8_t dc1_needs_cts;
};

// Error flags of one received byte, for port_receive.
enum { PORT_ERR_PARITY = 1, PORT_ERR_OVERRUN = 2, PORT_ERR_FRAMING = 4 };

// The flow-control codes on the wire.
enum { PORT_DC1 = 0x11, PORT_DC3 = 0x13, PORT_DC3_HIGH = 0x93 };

// Sets up ring, counters and flow fields from config (flow 3 is written back
// as 2). Returns 0, or -1 when ring_size is not a power of two of at least
// 64 (smaller rings break the water marks) or the ring cannot be allocated. Called by a back end's open before the hardware.
int16_t port_setup(port_ctl* port, line_config* config);

// After the back end has set the speed: speed 0 makes flow -1. Called by a
// back end's open.
void port_speed_set(port_ctl* port, const line_config* config);

// The receive step for one byte with its PORT_ERR_* flags. Called by a back
// end's interrupt service (or receive pump) for every byte.
void port_receive(port_ctl* port, const port_hw* hw, uint8_t byte, uint8_t errors);

// Returns the oldest waiting byte 0..255, or -1 when none; releases the peer
// as the ring drains. Called by a back end's line_getc.
int16_t port_getc(port_ctl* port, const port_hw* hw);

// Returns 0 when the byte went to the transmitter (or was discarded at speed
// 0), -1 when it cannot go now. Called by a back end's line_putc.
int16_t port_putc(port_ctl* port, const port_hw* hw, uint8_t byte);

// Returns 1 while received DC1/DC3 are flow codes (sending with DC-code
// flow), which act even when the ring is full, else 0.
int16_t port_obeys_flow_codes(const port_ctl* port);

// Returns the number of bytes waiting. Called by a back end's line_rx_count.
int16_t port_rx_count(const port_ctl* port);

// Returns the line status: 4 overflow, 1 parity, 2 overrun, 3 framing,
// 5 DSR off, else 0. Called by a back end's line_status.
int16_t port_status(const port_ctl* port);

// Frees the ring (no-op when none). Called by a back end's line_close.
void port_free(port_ctl* port);
