// The IBM-PC line driver: port base from the BIOS data area, open and close
// sequences, the divisor latch, the line operations and the interrupt
// service.
#include "line/ibm_line.h"

#include "frame/run_config.h"
#include "line/line.h"
#include "line/port_ctl.h"
#include "platform/hw.h"

namespace {

// Runs an 8250-style UART through port reads and writes and plugs it into the shared operation
// table. Opening a channel fills line_ops, finds the port base, hooks the interrupt vector,
// programs the chip and only then unmasks its interrupt. From there the service collects bytes and
// modem changes, while the op_ functions look the channel up with port_of and lean on the port_
// routines. Both sides share the channel's entry in ports.
const int16_t channel_count = 2;

// UART registers, relative to base_port.
const uint16_t reg_data = 0, reg_ier = 1, reg_iir = 2, reg_lcr = 3, reg_mcr = 4, reg_lsr = 5,
               reg_msr = 6;

// Bit 0x20 means the holding register can take another byte; 0x40 also requires the shift register
// to have run empty. tx_ready needs the first, op_tx_busy the second.
const uint8_t lsr_overrun = 0x02, lsr_parity = 0x04, lsr_framing = 0x08, lsr_thr_empty = 0x20,
              lsr_tx_empty = 0x40;
const uint8_t msr_cts = 0x10, msr_dsr = 0x20;
const uint8_t mcr_rts_down = 0x09;  // DTR, OUT2
const uint8_t mcr_rts_up = 0x0B;    // DTR, RTS, OUT2
// AND masks for the shadow: from 0x0B, 0xF5 leaves 0x01 (DTR alone) and 0xF4 leaves 0. Both clear
// OUT2, which gates the UART's interrupt on a PC.
const uint8_t mcr_keep_dtr = 0xF5, mcr_drop_all = 0xF4;
const uint8_t ier_rx_and_modem = 0x09;
const uint8_t lcr_dlab = 0x80;

const uint8_t iir_modem = 0, iir_thr_empty = 2, iir_rx_data = 4, iir_line_status = 6;

const uint16_t pic_cmd = 0x20, pic_mask = 0x21;
const uint8_t pic_eoi = 0x20;

const uint16_t bios_data_segment = 0x40;
const uint16_t first_com_port = 0x3F8;
const int32_t uart_clock = 115200;

port_ctl ports[channel_count];
// Kept per channel so that a later open with speed 0 can repeat it; 0 means none was set yet.
int32_t last_speed[channel_count];

port_ctl* port_of(int16_t channel)
{
    return channel >= 0 && channel < channel_count ? &ports[channel] : nullptr;
}

uint8_t uart_in(const port_ctl* port, uint16_t reg)
{
    return plat_port_in(static_cast<uint16_t>(port->base_port + reg));
}

void uart_out(const port_ctl* port, uint16_t reg, uint8_t value)
{
    plat_port_out(static_cast<uint16_t>(port->base_port + reg), value);
}

// ---- hardware steps of the shared rules ----

int16_t tx_ready(port_ctl* port) { return (uart_in(port, reg_lsr) & lsr_thr_empty) ? 1 : 0; }

void tx_write(port_ctl* port, uint8_t byte) { uart_out(port, reg_data, byte); }

void rts_set(port_ctl* port, int16_t on)
{
    port->mcr_shadow = on ? mcr_rts_up : mcr_rts_down;
    uart_out(port, reg_mcr, port->mcr_shadow);
}

// Uses the cached CTS state, which modem_sample refreshes at open and on each modem-status
// interrupt.
int16_t send_allowed(port_ctl* port) { return port->cts_on; }

uint16_t irq_hold(void) { return plat_irq_save_disable(); }

void irq_release(uint16_t saved) { plat_irq_restore(saved); }

const port_hw ibm_hw = {tx_ready, tx_write, rts_set, send_allowed, nullptr,
                        irq_hold, irq_release, 1, 1};

// Reading this register also clears the modem-status interrupt; without the read, line_isr_ibm
// would keep finding the same cause.
void modem_sample(port_ctl* port)
{
    uint8_t msr = uart_in(port, reg_msr);
    port->dsr_on = (msr & msr_dsr) ? 1 : 0;
    port->cts_on = (msr & msr_cts) ? 1 : 0;
}

// ---- the line operations ----

int16_t op_getc(int16_t channel)
{
    port_ctl* port = port_of(channel);
    return port ? port_getc(port, &ibm_hw) : -1;
}

int16_t op_putc(int16_t channel, uint8_t byte)
{
    port_ctl* port = port_of(channel);
    return port ? port_putc(port, &ibm_hw, byte) : -1;
}

int16_t op_rx_count(int16_t channel)
{
    port_ctl* port = port_of(channel);
    return port ? port_rx_count(port) : 0;
}

int16_t op_tx_busy(int16_t channel)
{
    port_ctl* port = port_of(channel);
    return port && !(uart_in(port, reg_lsr) & lsr_tx_empty) ? 1 : 0;
}

int16_t op_status(int16_t channel)
{
    port_ctl* port = port_of(channel);
    return port ? port_status(port) : 0;
}

void op_close(int16_t channel, int16_t keep_dtr)
{
    port_ctl* port = port_of(channel);
    if (port == nullptr)
        return;
    uint16_t flags = plat_irq_save_disable();
    // The mask register is shared with other devices, so its read and write must not be split by
    // an interrupt.
    plat_port_out(pic_mask, static_cast<uint8_t>(plat_port_in(pic_mask) | port->irq_mask));
    plat_irq_restore(flags);
    port->mcr_shadow = static_cast<uint8_t>(port->mcr_shadow & (keep_dtr ? mcr_keep_dtr : mcr_drop_all));
    uart_out(port, reg_mcr, port->mcr_shadow);
    // Cleared before the interrupt enables, because with the divisor bit set offset 1 would reach
    // the latch instead.
    uart_out(port, reg_lcr, 0);
    uart_out(port, reg_ier, 0);
    port_free(port);
    plat_vector_set(port->vector, port->saved_vector.segment, port->saved_vector.offset);
}

// ---- open ----

void service_entry_0(void) { line_isr_ibm(0); }
void service_entry_1(void) { line_isr_ibm(1); }
const plat_service_entry service_entries[channel_count] = {service_entry_0, service_entry_1};

// Loads the divisor latch; speed 0 repeats the channel's last speed, if any.
void set_speed(port_ctl* port, int16_t channel, int32_t speed)
{
    if (speed == 0)
        speed = last_speed[channel];
    // With no earlier speed to repeat, the latch keeps its contents and the division below never
    // sees zero.
    if (speed <= 0)
        return;
    last_speed[channel] = speed;
    // For 9600 this gives 12, so the latch gets 0x00 high and 0x0C low.
    uint16_t divisor = static_cast<uint16_t>(uart_clock / speed);
    // While the divisor bit is set, offsets 0 and 1 are the latch; an interrupt service reading
    // data then would get a divisor byte.
    uint16_t flags = plat_irq_save_disable();
    uart_out(port, reg_lcr, static_cast<uint8_t>(uart_in(port, reg_lcr) | lcr_dlab));
    uart_out(port, reg_ier, static_cast<uint8_t>(divisor >> 8));
    uart_out(port, reg_data, static_cast<uint8_t>(divisor));
    uart_out(port, reg_lcr, static_cast<uint8_t>(uart_in(port, reg_lcr) & ~lcr_dlab));
    plat_irq_restore(flags);
}

}  // namespace

int16_t line_open_ibm(int16_t channel, line_config* config)
{
    port_ctl* port = port_of(channel);
    if (port == nullptr)
        return -1;
    line_ops = line_operations{op_getc, op_putc, op_rx_count, op_tx_busy, op_status, op_close};
    // The BIOS lists a missing port as 0: refuse before any port is touched.
    uint16_t base = plat_peek_word(bios_data_segment, static_cast<uint16_t>(2 * channel));
    if (base == 0)
        return -1;
    if (port_setup(port, config) != 0)
        return -1;
    port->dsr_on = 0;
    port->base_port = base;
    // The interrupt follows the address, not the channel number: 0x3F8 uses IRQ 4 (vector 0x0C,
    // mask bit 0x10), any other base IRQ 3.
    port->vector = base == first_com_port ? 0x0C : 0x0B;
    port->irq_mask = base == first_com_port ? 0x10 : 0x08;
    uart_out(port, reg_mcr, 0);
    uart_out(port, reg_lcr, 0);
    uart_out(port, reg_ier, 0);
    plat_vector_get(port->vector, &port->saved_vector.segment, &port->saved_vector.offset);
    plat_vector_install(port->vector, service_entries[channel]);
    set_speed(port, channel, config->speed);
    port_speed_set(port, config);
    uart_out(port, reg_lcr, config->format);
    uart_out(port, reg_ier, ier_rx_and_modem);
    port->mcr_shadow = mcr_rts_up;
    uart_out(port, reg_mcr, port->mcr_shadow);
    // These four reads are made for their side effects: they clear stale causes and a leftover
    // byte before the controller is unmasked.
    uart_in(port, reg_iir);
    uart_in(port, reg_lsr);
    uart_in(port, reg_data);
    uart_in(port, reg_msr);
    uint16_t flags = plat_irq_save_disable();
    plat_port_out(pic_mask, static_cast<uint8_t>(plat_port_in(pic_mask) & ~port->irq_mask));
    plat_irq_restore(flags);
    // Modem interrupts report changes only, so the starting DSR and CTS levels must be read once
    // here.
    modem_sample(port);
    return 0;
}

void line_isr_ibm(int16_t channel)
{
    port_ctl* port = port_of(channel);
    if (port == nullptr)
        return;
    plat_irq_enable();
    // The controller is edge-triggered: leaving with a cause still pending would hold the request
    // line up and bring no new edge. Reading the identification itself clears a transmitter-empty
    // cause, so that case just loops.
    for (;;) {
        uint8_t id = uart_in(port, reg_iir);
        if (id == iir_modem)
            modem_sample(port);
        else if (id == iir_rx_data || id == iir_line_status)
            rx_byte_ibm(channel);
        else if (id != iir_thr_empty)
            break;
    }
    // Once the interrupt is ended the same request could come in again, so interrupts stay off
    // until the service returns.
    plat_irq_disable();
    plat_port_out(pic_cmd, pic_eoi);
}

void rx_byte_ibm(int16_t channel)
{
    port_ctl* port = port_of(channel);
    if (port == nullptr)
        return;
    // Status comes before data, since its error bits describe the byte still waiting. The status
    // read clears those bits, and the data read frees the receiver.
    uint8_t lsr = uart_in(port, reg_lsr);
    uint8_t byte = uart_in(port, reg_data);
    uint8_t errors = 0;
    if (lsr & lsr_parity)
        errors |= PORT_ERR_PARITY;
    if (lsr & lsr_overrun)
        errors |= PORT_ERR_OVERRUN;
    if (lsr & lsr_framing)
        errors |= PORT_ERR_FRAMING;
    port_receive(port, &ibm_hw, byte, errors);
}
