// A simulated PC that serves the hardware interface (platform/hw.h) on a
// POSIX host, so the line drivers and machine detection run against models
// of the chips they program.
//
// The machine is a PC-98 (three 8251A USARTs, the 8253 counter 2, the system
// ports 0x42 and 0x5F, the 8255 bit set/reset port 0x37 and two cascaded
// 8259A), an IBM-PC (two 8250 UARTs at 0x3F8 and 0x2F8 and the master
// 8259A), or a bare board where every port is a plain value. Real-mode
// memory is one megabyte of bytes; the BIOS and DOS services answer from
// a table the test fills.
//
// Time moves one unit for every port access (and on advance()): a byte
// written to a transmitter leaves it char_time units later and is handed to
// the channel's far end, which also gets one tick per unit and may answer
// through receive(). A model that has a byte for the processor raises its
// interrupt line; the 8259A model takes the edge, and when the processor
// interrupt flag is on and the mask and priorities allow, the entry that the
// driver installed in the vector runs, with the flag off, as the processor
// would. Every port access is recorded.
#pragma once

#include <stdint.h>

#include <vector>

#include "platform/hw.h"

namespace sim {

enum class family { pc98, ibm, bare };

// One port access: 'o' a byte written, 'i' a byte read, 'w' a word read.
struct access {
    char kind;
    uint16_t port;
    uint16_t value;
    bool operator==(const access&) const = default;
};

// The far end of one serial line (a modelled controller).
struct far_end {
    virtual ~far_end() = default;
    // A byte has left the machine's transmitter.
    virtual void on_byte(uint8_t byte) = 0;
    // One unit of time has passed.
    virtual void on_tick() {}
};

// Error flags a received character may carry.
enum { RX_PARITY = 1, RX_FRAMING = 2 };

// What every serial model offers the test.
struct serial {
    virtual ~serial() = default;
    // A character arrives from the far end (now, whatever the receiver holds).
    virtual void receive(uint8_t byte, uint8_t errors = 0) = 0;
    // Sets the modem inputs from the far end.
    virtual void set_modem(bool dsr, bool cts) = 0;
    // True while the machine's RTS and DTR outputs are on.
    virtual bool rts() const = 0;
    virtual bool dtr() const = 0;
    // True once the transmitter (holding and shift register) is empty.
    virtual bool tx_idle() const = 0;

    std::vector<uint8_t> sent;    // every byte that left the transmitter
    far_end* peer = nullptr;      // gets sent bytes and ticks
    uint32_t char_time = 4;       // units one character takes on the wire
    uint32_t tx_overwritten = 0;  // bytes written over a full holding register
    uint32_t rx_dropped = 0;      // bytes that arrived with the receiver off
};

// The Intel 8251A in asynchronous use.
struct usart8251 : serial {
    void receive(uint8_t byte, uint8_t errors = 0) override;
    void set_modem(bool dsr, bool cts) override;
    bool rts() const override { return (command & 0x20) != 0; }
    bool dtr() const override { return (command & 0x02) != 0; }
    bool tx_idle() const override { return !tx_full && !shift_busy; }

    uint8_t status() const;
    void write_control(uint8_t value);
    void write_data(uint8_t value);
    uint8_t read_data();
    void tick();
    bool rx_line() const { return rx_ready; }

    // Control state: after a reset the next control write is a mode byte.
    bool expect_mode = true;
    int sync_left = 0;  // sync characters still expected after a sync mode
    uint8_t mode = 0;
    uint8_t command = 0;
    std::vector<uint8_t> modes;  // every mode instruction taken
    // Receiver.
    bool rx_ready = false;
    uint8_t rx_data = 0;
    bool parity_error = false, overrun_error = false, framing_error = false;
    // Modem inputs.
    bool dsr_in = true, cts_in = true;
    // Transmitter.
    bool tx_full = false;
    uint8_t tx_data = 0;
    bool shift_busy = false;
    uint8_t shift_data = 0;
    uint32_t shift_left = 0;
};

// The National 8250 UART.
struct uart8250 : serial {
    void receive(uint8_t byte, uint8_t errors = 0) override;
    void set_modem(bool dsr, bool cts) override;
    bool rts() const override { return (mcr & 0x02) != 0; }
    bool dtr() const override { return (mcr & 0x01) != 0; }
    bool tx_idle() const override { return !thr_full && !shift_busy; }

    void write(uint16_t reg, uint8_t value);
    uint8_t read(uint16_t reg);
    uint8_t iir() const;
    uint8_t lsr() const;
    uint8_t msr() const;
    void tick();
    // The INTR output as the bus sees it: gated by OUT2.
    bool irq_line() const { return (mcr & 0x08) != 0 && iir() != 0x01; }
    uint16_t divisor() const { return static_cast<uint16_t>(dll | (dlm << 8)); }

    uint8_t ier = 0, lcr = 0, mcr = 0, dll = 0, dlm = 0, scratch = 0;
    uint8_t rbr = 0;
    bool data_ready = false;
    bool overrun = false, parity = false, framing = false;
    bool cts_in = true, dsr_in = true;
    uint8_t msr_delta = 0;  // DCTS 0x01, DDSR 0x02
    bool thr_full = false;
    uint8_t thr = 0;
    bool thre_pending = false;  // transmit-empty interrupt waiting
    bool shift_busy = false;
    uint8_t shift_data = 0;
    uint32_t shift_left = 0;
};

// One 8259A as the BIOS left it initialised (fixed priority, edge
// triggered, non-specific end of interrupt).
struct pic8259 {
    void write_command(uint8_t value);
    void write_mask(uint8_t value) { imr = value; }
    uint8_t read_command() const { return read_isr ? isr : irr; }
    // Takes the level of one request input; a rising edge requests.
    void input(int line, bool level);
    // The request that may interrupt now, or -1.
    int pending() const;
    void acknowledge(int line);

    uint8_t base_vector = 0x08;
    uint8_t imr = 0xFF, irr = 0, isr = 0;
    uint8_t levels = 0;
    bool read_isr = false;
    uint32_t end_of_interrupts = 0;
};

// The 8253 counter 2 as the PC-98 driver programs it.
struct pit_counter2 {
    void write_control(uint8_t value);
    void write_count(uint8_t value);

    uint8_t control = 0;
    uint16_t divisor = 0;
    bool high_next = false;
    uint32_t loads = 0;  // complete divisors written
};

// The register answers of the BIOS and DOS services.
struct services {
    plat_regs dosv_font;
    plat_regs dbcs_table;
    plat_regs ax_video;
    plat_regs j3100_video;
    uint8_t calendar[6];
    uint32_t calendar_reads = 0;
    uint32_t calls = 0;  // every service call
};

// Puts the whole machine back to power-on as `kind` with an empty access
// record: PC-98 master mask 0x7F (cascade open), slave 0xFF; IBM master 0xFF,
// BIOS data area with ports 0x3F8 and 0x2F8; memory otherwise zero; every
// plain port 0xFF; services answering "not there" (carry set, registers as
// passed).
void reset(family kind);
family machine();

// The recorded accesses, in order, and the writes alone as (port, value).
const std::vector<access>& accesses();
std::vector<access> writes();
void clear_accesses();

// Plain ports (no model behind them): the value a read gives.
void set_port(uint16_t port, uint8_t value);

// Real-mode memory.
void poke_byte(uint16_t segment, uint16_t offset, uint8_t value);
void poke_word(uint16_t segment, uint16_t offset, uint16_t value);
void poke_dword(uint16_t segment, uint16_t offset, uint32_t value);

services& bios();

// The serial models: on a PC-98 index 0..2 are the 8251A of channel 0 and of
// the two board channels; on an IBM-PC 0 is the UART at 0x3F8, 1 at 0x2F8.
serial& line(int index);
usart8251& usart(int index);
uart8250& uart(int index);

// PC-98: the 8255 port C bits (bit 0 gates the built-in receive interrupt)
// and the two board channels' interrupt enables (ports 0xB0, 0xB2).
uint8_t port_c();
bool board_irq_enabled(int board_channel);

// The interrupt controllers: 0 master, 1 slave (PC-98 only).
pic8259& pic(int which);
pit_counter2& pit();

// The processor interrupt flag.
bool interrupts_on();

// Interrupt vectors: what each holds, and how often an installed entry ran.
void vector(uint8_t number, uint16_t* segment, uint16_t* offset);
bool vector_is_installed(uint8_t number);
uint32_t interrupts_served();
uint32_t stray_interrupts();  // taken with no installed entry in the vector

// Lets `units` units of time pass (transmitters move, far ends tick).
void advance(uint32_t units);

}  // namespace sim
