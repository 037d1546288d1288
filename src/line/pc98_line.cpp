// The PC-98 line driver: channel addresses, open and close sequences, the
// 8253 speed setting, the line operations and the interrupt service.
#include "line/pc98_line.h"

#include "frame/run_config.h"
#include "line/line.h"
#include "line/port_ctl.h"
#include "platform/hw.h"

namespace {

// Runs 8251A serial chips, one built in and two on a board, behind the shared operation table.
// Opening a channel resolves its ports and interrupt, sets the speed, resets the chip, hooks the
// vector, programs mode and command, and raises RTS last. The interrupt service then drains the
// receiver through rx_byte_pc98 into port_receive, while the op_ functions serve the transfer
// code. Both sides share the ports array, whose cmd_shadow holds the current command bits.
const int16_t channel_count = 3;

// 8251A command bits.
const uint8_t cmd_enables = 0x07;  // transmit enable, DTR, receive enable
const uint8_t cmd_dtr = 0x02;
// Added only to the value being written and never kept in cmd_shadow, so that later RTS changes do
// not repeat the reset.
const uint8_t cmd_error_reset = 0x10;
const uint8_t cmd_rts = 0x20;
const uint8_t cmd_internal_reset = 0x40;

// 8251A status bits.
const uint8_t st_tx_ready = 0x01, st_rx_ready = 0x02, st_tx_empty = 0x04;
const uint8_t st_parity = 0x08, st_overrun = 0x10, st_framing = 0x20, st_dsr = 0x80;

// 8259A ports and words.
const uint16_t master_cmd = 0x00, master_mask = 0x02;
const uint16_t slave_cmd = 0x08, slave_mask = 0x0A;
const uint8_t pic_eoi = 0x20, pic_read_isr = 0x0B;
// Vectors 0x08 to 0x0F belong to the master controller and those from 0x10 to the slave; mask_port
// and the interrupt service both choose by this limit.
const uint8_t first_slave_vector = 0x10;

// 8253 counter 2 and the clock select bit of the system port.
const uint16_t pit_control = 0x77, pit_counter2 = 0x75, system_port = 0x42;
const uint8_t clock_select = 0x20;
const int32_t clock_low = 124800;   // 1.9968 MHz / 16
const int32_t clock_high = 153600;  // 2.4576 MHz / 16
const uint8_t pit_mode2 = 0xB4, pit_mode3 = 0xB6;

// On the board channels ie_port has two uses: reading it gives the interrupt switches, writing it
// turns the interrupt on or off.
struct channel_address {
    uint16_t data_port;
    uint16_t cmd_port;
    uint16_t ie_port;
};
const channel_address addresses[channel_count] = {
    {0x30, 0x32, 0x37},  // built-in: 8255 port C bit 0 gates the interrupt
    {0xB1, 0xB3, 0xB0},
    {0xB9, 0xBB, 0xB2},
};

// The built-in channel's interrupt, and the board channels' by the two
// switch bits read from their ie_port.
struct irq_choice {
    uint8_t vector;
    uint8_t irq_mask;
};
const irq_choice builtin_irq = {0x0C, 0x10};
// Indexed by channel - 1, then by the switch bits: channel 2 with switches at 2 gets vector 0x14
// and mask 0x10, which is input 4 of the slave.
const irq_choice board_irq[2][4] = {
    {{0x0B, 0x08}, {0x0D, 0x20}, {0x0E, 0x40}, {0x11, 0x02}},
    {{0x0B, 0x08}, {0x12, 0x04}, {0x14, 0x10}, {0x15, 0x20}},
};

port_ctl ports[channel_count];
int32_t last_speed[channel_count];

port_ctl* port_of(int16_t channel)
{
    return channel >= 0 && channel < channel_count ? &ports[channel] : nullptr;
}

uint8_t usart_status(const port_ctl* port) { return plat_port_in(port->cmd_port); }

void write_command(port_ctl* port, uint8_t value)
{
    plat_port_out(port->cmd_port, value);
}

// ---- hardware steps of the shared rules ----

int16_t tx_ready(port_ctl* port) { return (usart_status(port) & st_tx_ready) ? 1 : 0; }

void tx_write(port_ctl* port, uint8_t byte) { plat_port_out(port->data_port, byte); }

// The command register cannot be read back, as its port returns status. The whole command is
// rebuilt from the shadow, or the enables and DTR would be lost with each RTS change.
void rts_set(port_ctl* port, int16_t on)
{
    port->cmd_shadow = on ? static_cast<uint8_t>(port->cmd_shadow | cmd_rts)
                          : static_cast<uint8_t>(port->cmd_shadow & ~cmd_rts);
    write_command(port, port->cmd_shadow);
}

void dsr_sample(port_ctl* port) { port->dsr_on = (usart_status(port) & st_dsr) ? 1 : 0; }

// DSR is read afresh for every question, because this driver has no interrupt that reports its
// changes.
int16_t send_allowed(port_ctl* port)
{
    dsr_sample(port);
    return port->dsr_on;
}

uint16_t irq_hold(void) { return plat_irq_save_disable(); }

void irq_release(uint16_t saved) { plat_irq_restore(saved); }

const port_hw pc98_hw = {tx_ready, tx_write, rts_set, send_allowed, dsr_sample,
                         irq_hold, irq_release, 0, 0};

// ---- the line operations ----

int16_t op_getc(int16_t channel)
{
    port_ctl* port = port_of(channel);
    return port ? port_getc(port, &pc98_hw) : -1;
}

int16_t op_putc(int16_t channel, uint8_t byte)
{
    port_ctl* port = port_of(channel);
    return port ? port_putc(port, &pc98_hw, byte) : -1;
}

int16_t op_rx_count(int16_t channel)
{
    port_ctl* port = port_of(channel);
    return port ? port_rx_count(port) : 0;
}

int16_t op_tx_busy(int16_t channel)
{
    port_ctl* port = port_of(channel);
    return port && !(usart_status(port) & st_tx_empty) ? 1 : 0;
}

int16_t op_status(int16_t channel)
{
    port_ctl* port = port_of(channel);
    return port ? port_status(port) : 0;
}

uint16_t mask_port(const port_ctl* port)
{
    return port->vector < first_slave_vector ? master_mask : slave_mask;
}

void op_close(int16_t channel, int16_t keep_dtr)
{
    port_ctl* port = port_of(channel);
    if (port == nullptr)
        return;
    // The controller is masked first and the vector given back last, so that no interrupt of this
    // channel arrives through a half-closed setup.
    uint16_t flags = plat_irq_save_disable();
    uint16_t mask = mask_port(port);
    plat_port_out(mask, static_cast<uint8_t>(plat_port_in(mask) | port->irq_mask));
    plat_irq_restore(flags);
    plat_port_out(port->ie_port, port->ie_off);
    io_delay();
    port_free(port);
    // From a shadow of 0x27, keeping DTR leaves 0x07 and dropping it leaves 0x05; the transmit and
    // receive enables stay set either way.
    uint8_t keep = keep_dtr ? static_cast<uint8_t>(~cmd_rts) : static_cast<uint8_t>(~(cmd_rts | cmd_dtr));
    port->cmd_shadow = static_cast<uint8_t>(port->cmd_shadow & keep);
    write_command(port, port->cmd_shadow);
    io_delay();
    plat_vector_set(port->vector, port->saved_vector.segment, port->saved_vector.offset);
}

// ---- open ----

void service_entry_0(void) { line_isr_pc98(0); }
void service_entry_1(void) { line_isr_pc98(1); }
void service_entry_2(void) { line_isr_pc98(2); }
// A vector entry takes no argument, so each channel has its own function to supply its number. The
// order must match the channel numbers.
const plat_service_entry service_entries[channel_count] = {service_entry_0, service_entry_1,
                                                           service_entry_2};

void set_addresses(port_ctl* port, int16_t channel)
{
    port->data_port = addresses[channel].data_port;
    port->cmd_port = addresses[channel].cmd_port;
    port->ie_port = addresses[channel].ie_port;
    // At port 0x37 these are 8255 bit commands: 0x01 sets port C bit 0 and 0x00 clears it, leaving
    // the other bits alone.
    port->ie_on = 0x01;
    port->ie_off = 0x00;
    irq_choice irq = builtin_irq;
    // Only board channels have switches to read; the two low bits pick the column of board_irq.
    if (channel != 0)
        irq = board_irq[channel - 1][plat_port_in(port->ie_port) & 0x03];
    port->vector = irq.vector;
    port->irq_mask = irq.irq_mask;
}

// Programs the 8253 counter 2 for the built-in channel; speed 0 repeats
// the channel's last speed, if any.
void set_speed(int16_t channel, int32_t speed)
{
    if (channel != 0)
        return;  // board channels run at the board's own setting
    if (speed == 0)
        speed = last_speed[channel];
    if (speed <= 0)
        return;
    // The machine's clock decides the divisor: 9600 needs 13 from the low clock and 16 from the
    // high one.
    int32_t clock = (plat_port_in(system_port) & clock_select) ? clock_low : clock_high;
    last_speed[channel] = speed;
    uint16_t divisor = static_cast<uint16_t>(clock / speed);
    // Both control words announce a low byte followed by a high byte, so the two counter writes
    // below must keep that order. A divisor of 3, as for 38400 on the low clock (3.25 cut to 3),
    // selects mode 2.
    plat_port_out(pit_control, divisor == 3 ? pit_mode2 : pit_mode3);
    io_delay();
    plat_port_out(pit_counter2, static_cast<uint8_t>(divisor));
    io_delay();
    plat_port_out(pit_counter2, static_cast<uint8_t>(divisor >> 8));
    io_delay();
}

void reset_usart(port_ctl* port)
{
    // The chip may be waiting for a mode, sync or command byte. Three zeros bring it to where a
    // command is expected from any of these, so that the internal reset is taken as one.
    for (int16_t i = 0; i < 3; ++i) {
        write_command(port, 0x00);
        io_delay();
    }
    write_command(port, cmd_internal_reset);
    io_delay();
}

void install_entry(port_ctl* port, int16_t channel)
{
    // The old vector must be saved before it is replaced, since op_close puts it back.
    plat_vector_get(port->vector, &port->saved_vector.segment, &port->saved_vector.offset);
    plat_vector_install(port->vector, service_entries[channel]);
}

void unmask_irq(const port_ctl* port)
{
    // Other devices share the mask register, so the read, change and write are kept in one piece.
    uint16_t flags = plat_irq_save_disable();
    uint16_t mask = mask_port(port);
    plat_port_out(mask, static_cast<uint8_t>(plat_port_in(mask) & ~port->irq_mask));
    plat_irq_restore(flags);
    io_delay();
}

}  // namespace

void io_delay(void)
{
    // The values read are discarded; the bus cycles alone give the chip time to recover between
    // accesses.
    for (int16_t i = 0; i < 3; ++i)
        plat_port_in(0x5F);
}

int16_t line_open_pc98(int16_t channel, line_config* config)
{
    port_ctl* port = port_of(channel);
    if (port == nullptr)
        return -1;
    line_ops = line_operations{op_getc, op_putc, op_rx_count, op_tx_busy, op_status, op_close};
    if (port_setup(port, config) != 0)
        return -1;
    // Must precede the reset, the vector hook and the unmasking, which use the ports and vector it
    // stores.
    set_addresses(port, channel);
    set_speed(channel, config->speed);
    port_speed_set(port, config);
    reset_usart(port);
    install_entry(port, channel);
    // The first write after the internal reset is taken as the mode, and later ones as commands,
    // so exactly one write belongs here.
    write_command(port, config->format);  // mode instruction
    io_delay();
    port->cmd_shadow = cmd_enables;
    write_command(port, static_cast<uint8_t>(cmd_enables | cmd_error_reset));
    io_delay();
    plat_port_out(port->ie_port, port->ie_on);
    io_delay();
    unmask_irq(port);
    // RTS goes up only now, making the command 0x27, so the far end is not invited to send before
    // the interrupt can take its bytes.
    port->cmd_shadow = static_cast<uint8_t>(port->cmd_shadow | cmd_rts);
    write_command(port, port->cmd_shadow);
    io_delay();
    return 0;
}

void line_isr_pc98(int16_t channel)
{
    port_ctl* port = port_of(channel);
    if (port == nullptr)
        return;
    if (port->vector < first_slave_vector) {
        plat_port_out(master_cmd, pic_eoi);
    } else {
        plat_port_out(slave_cmd, pic_eoi);
        // Makes the next read of this port return the slave's in-service bits. The master's
        // interrupt is ended only when they are all clear, as another slave interrupt may still be
        // in progress.
        plat_port_out(slave_cmd, pic_read_isr);
        if (plat_port_in(slave_cmd) == 0)
            plat_port_out(master_cmd, pic_eoi);
    }
    uint8_t status = usart_status(port);
    // One interrupt may cover several bytes, so reading goes on until the receiver is empty. The
    // status that announced a byte travels with it, because its error bits describe that byte.
    while (status & st_rx_ready) {
        rx_byte_pc98(channel, status);
        status = usart_status(port);
    }
}

void rx_byte_pc98(int16_t channel, uint8_t status)
{
    port_ctl* port = port_of(channel);
    if (port == nullptr)
        return;
    uint8_t byte = plat_port_in(port->data_port);
    uint8_t errors = 0;
    if (status & (st_parity | st_overrun | st_framing)) {
        // Error flags stay set in the 8251A until a command resets them. Building on the shadow
        // keeps the other bits: 0x27 is sent as 0x37.
        write_command(port, static_cast<uint8_t>(port->cmd_shadow | cmd_error_reset));
        if (status & st_parity)
            errors |= PORT_ERR_PARITY;
        if (status & st_overrun)
            errors |= PORT_ERR_OVERRUN;
        if (status & st_framing)
            errors |= PORT_ERR_FRAMING;
    }
    port_receive(port, &pc98_hw, byte, errors);
}
