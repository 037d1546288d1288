// The PC-98 driver against the simulated 8251A, 8253, 8255 and 8259A pair.
#include "line/pc98_line.h"

#include "rig.h"

namespace {

using rig::in;
using rig::out;

using pc98_driver = driver_test<sim::family::pc98, line_open_pc98, 3>;

TEST_F(pc98_driver, rejected_opens_touch_no_port)
{
    struct {
        int16_t channel;
        uint16_t ring_size;
    } cases[] = {{3, 4096}, {-1, 4096}, {0, 0}, {0, 3000}, {1, 4095}};
    for (auto& c : cases) {
        line_config conf = rig::config(0, 9600, 1, 0x4E, c.ring_size);
        EXPECT_EQ(line_open_pc98(c.channel, &conf), -1) << c.channel << " " << c.ring_size;
        EXPECT_TRUE(sim::accesses().empty()) << c.channel << " " << c.ring_size;
    }
}

TEST_F(pc98_driver, open_of_the_builtin_channel_programs_every_chip_in_order)
{
    sim::set_port(0x42, 0x20);  // 1.9968 MHz timer clock
    uint16_t old_seg = 0, old_off = 0;
    sim::vector(0x0C, &old_seg, &old_off);
    ASSERT_EQ(open(0, rig::config(0, 9600, 1, 0x4E)), 0);

    rig::sequence want;
    want.add({in(0x42, 0x20)})
        .out_delayed(0x77, 0xB6)
        .out_delayed(0x75, 13)
        .out_delayed(0x75, 0)
        .out_delayed(0x32, 0x00)
        .out_delayed(0x32, 0x00)
        .out_delayed(0x32, 0x00)
        .out_delayed(0x32, 0x40)
        .out_delayed(0x32, 0x4E)
        .out_delayed(0x32, 0x17)
        .out_delayed(0x37, 0x01)
        .add({in(0x02, 0x7F), out(0x02, 0x6F)})
        .delay()
        .out_delayed(0x32, 0x27);
    EXPECT_EQ(sim::accesses(), want.items);

    // The chips took it as meant: async mode, running command, gate open,
    // the receive line unmasked, the channel's entry in vector 0x0C.
    // From power-on the first 0x00 is a sync mode byte and the next two its
    // sync characters, so the reset command still lands.
    EXPECT_EQ(sim::usart(0).modes, std::vector<uint8_t>({0x00, 0x4E}));
    EXPECT_EQ(sim::usart(0).command, 0x27);
    EXPECT_EQ(sim::port_c() & 0x01, 0x01);
    EXPECT_EQ(sim::pit().divisor, 13);
    EXPECT_TRUE(sim::vector_is_installed(0x0C));

    close(0, 0);
    uint16_t seg = 0, off = 0;
    sim::vector(0x0C, &seg, &off);
    EXPECT_EQ(seg, old_seg);
    EXPECT_EQ(off, old_off);

    // From a chip already running, the zeros are commands; the reset and the
    // new mode land the same way.
    sim::usart(0).modes.clear();
    ASSERT_EQ(open(0, rig::config(0, 9600, 1, 0x7E)), 0);
    EXPECT_EQ(sim::usart(0).modes, std::vector<uint8_t>({0x7E}));
    EXPECT_EQ(sim::usart(0).command, 0x27);
}

TEST_F(pc98_driver, speed_gives_the_counter_2_control_word_and_divisor)
{
    struct {
        uint8_t port42;
        int32_t speed;
        uint8_t control;
        uint16_t divisor;
    } cases[] = {
        {0x20, 38400, 0xB4, 3}, {0x20, 19200, 0xB6, 6},   {0x20, 75, 0xB6, 1664},
        {0x20, 9600, 0xB6, 13}, {0x00, 38400, 0xB6, 4},   {0x00, 19200, 0xB6, 8},
        {0x00, 75, 0xB6, 2048}, {0xDF, 4800, 0xB6, 32},
    };
    for (auto& c : cases) {
        start(sim::family::pc98);
        sim::set_port(0x42, c.port42);
        ASSERT_EQ(open(0, rig::config(1, c.speed, 1)), 0);
        EXPECT_EQ(rig::writes_to(0x77), std::vector<uint16_t>({c.control})) << c.speed;
        EXPECT_EQ(rig::writes_to(0x75),
                  std::vector<uint16_t>({uint16_t(c.divisor & 0xFF), uint16_t(c.divisor >> 8)}))
            << c.speed;
        EXPECT_EQ(sim::pit().divisor, c.divisor);
        close(0, 0);
    }
}

// The last speed lives for the whole run, so the first open must be seen in
// a process of its own.
TEST_F(pc98_driver, speed_0_before_any_open_leaves_the_timer_alone)
{
    rig::holds_in_a_fresh_process([this] {
        start(sim::family::pc98);
        line_config c = rig::config(1, 0, 1);
        int16_t r = line_open_pc98(0, &c);
        bool timer_touched = !rig::writes_to(0x77).empty() || !rig::writes_to(0x75).empty();
        bool port42_read = false;
        for (auto& a : sim::accesses())
            port42_read = port42_read || a.port == 0x42;
        return r == 0 && !timer_touched && !port42_read;
    });
}

TEST_F(pc98_driver, speed_0_repeats_the_last_speed_and_board_channels_keep_theirs)
{
    sim::set_port(0x42, 0x00);  // 2.4576 MHz timer clock
    ASSERT_EQ(open(0, rig::config(1, 9600, 1)), 0);
    close(0, 0);
    sim::clear_accesses();
    ASSERT_EQ(open(0, rig::config(1, 0, 1)), 0);
    EXPECT_EQ(rig::writes_to(0x77), std::vector<uint16_t>({0xB6}));
    EXPECT_EQ(rig::writes_to(0x75), std::vector<uint16_t>({16, 0}));
    // Speed 0 discards what is sent.
    EXPECT_EQ(line_putc(0, 'A'), 0);
    sim::advance(20);
    EXPECT_TRUE(sim::usart(0).sent.empty());
    close(0, 0);

    sim::clear_accesses();
    ASSERT_EQ(open(1, rig::config(1, 9600, 1)), 0);
    EXPECT_TRUE(rig::writes_to(0x77).empty());
    EXPECT_TRUE(rig::writes_to(0x75).empty());
}

// The board channels' interrupt comes from the switch bits; a byte arriving
// must reach the driver through that vector, and its service must end the
// interrupt in the right controllers.
TEST_F(pc98_driver, board_channel_interrupt_follows_the_switch_bits)
{
    struct {
        int16_t channel;
        uint8_t bits;
        uint8_t vector;
        uint8_t mask_bit;
    } cases[] = {
        {1, 0, 0x0B, 0x08}, {1, 1, 0x0D, 0x20}, {1, 2, 0x0E, 0x40}, {1, 3, 0x11, 0x02},
        {2, 0, 0x0B, 0x08}, {2, 1, 0x12, 0x04}, {2, 2, 0x14, 0x10}, {2, 3, 0x15, 0x20},
    };
    for (auto& c : cases) {
        start(sim::family::pc98);
        uint16_t ie_port = c.channel == 1 ? 0xB0 : 0xB2;
        sim::set_port(ie_port, static_cast<uint8_t>(0xFC | c.bits));
        ASSERT_EQ(open(c.channel, rig::config(0, 9600, 0)), 0);
        bool slave = c.vector >= 0x10;
        uint16_t mask_port = slave ? 0x0A : 0x02;
        uint8_t before = slave ? 0xFF : 0x7F;
        EXPECT_TRUE(sim::vector_is_installed(c.vector)) << c.channel << "/" << int(c.bits);
        EXPECT_EQ(rig::writes_to(mask_port),
                  std::vector<uint16_t>({uint16_t(before & ~c.mask_bit)}));
        EXPECT_TRUE(sim::board_irq_enabled(c.channel - 1));

        size_t mark = sim::accesses().size();
        sim::line(c.channel).receive('Q');
        EXPECT_EQ(sim::interrupts_served(), 1u) << c.channel << "/" << int(c.bits);
        EXPECT_EQ(sim::stray_interrupts(), 0u);
        EXPECT_EQ(line_rx_count(c.channel), 1);
        EXPECT_EQ(line_getc(c.channel), 'Q');
        std::vector<sim::access> ack(rig::accesses_from(mark));
        ack.resize(slave ? 4 : 1);
        if (slave)
            EXPECT_EQ(ack, std::vector<sim::access>({out(0x08, 0x20), out(0x08, 0x0B),
                                                     in(0x08, 0x00), out(0x00, 0x20)}));
        else
            EXPECT_EQ(ack, std::vector<sim::access>({out(0x00, 0x20)}));
        EXPECT_EQ(sim::pic(0).isr, 0);
        EXPECT_EQ(sim::pic(1).isr, 0);
        close(c.channel, 0);
        EXPECT_EQ(sim::pic(slave ? 1 : 0).imr & c.mask_bit, c.mask_bit);
    }
}

TEST_F(pc98_driver, slave_service_leaves_the_master_alone_while_the_slave_is_busy)
{
    sim::set_port(0xB2, 0x02);  // vector 0x14, slave IR4
    ASSERT_EQ(open(2, rig::config(0, 9600, 0)), 0);
    sim::pic(1).isr = 0x50;  // IR4 (this channel) and IR6 in service
    sim::pic(0).isr = 0x80;
    size_t mark = sim::accesses().size();
    line_isr_pc98(2);
    std::vector<sim::access> ack(rig::accesses_from(mark));
    ack.resize(3);
    EXPECT_EQ(ack, std::vector<sim::access>({out(0x08, 0x20), out(0x08, 0x0B), in(0x08, 0x40)}));
    EXPECT_TRUE(rig::writes_to(0x00).empty());
    EXPECT_EQ(sim::pic(0).isr, 0x80);
}

// The interrupt of a byte waits while the processor flag is off or the
// line is masked, and is taken once both allow it.
TEST_F(pc98_driver, a_received_byte_waits_for_the_interrupt_flag_and_the_mask)
{
    ASSERT_EQ(open(0, rig::config(0, 9600, 0)), 0);
    uint16_t flags = plat_irq_save_disable();
    sim::line(0).receive('a');
    EXPECT_EQ(line_rx_count(0), 0);
    plat_irq_restore(flags);
    EXPECT_EQ(line_rx_count(0), 1);

    plat_port_out(0x02, 0x7F);  // mask the channel's line
    sim::line(0).receive('b');
    EXPECT_EQ(line_rx_count(0), 1);
    plat_port_out(0x02, 0x6F);
    EXPECT_EQ(line_rx_count(0), 2);
    EXPECT_EQ(line_getc(0), 'a');
    EXPECT_EQ(line_getc(0), 'b');
    EXPECT_EQ(sim::interrupts_served(), 2u);
}

TEST_F(pc98_driver, close_drops_rts_and_dtr_unless_kept)
{
    struct {
        int16_t keep_dtr;
        uint8_t command;
    } cases[] = {{1, 0x07}, {0, 0x05}};
    for (auto& c : cases) {
        start(sim::family::pc98);
        ASSERT_EQ(open(0, rig::config(0, 9600, 1)), 0);
        size_t mark = sim::accesses().size();
        close(0, c.keep_dtr);
        rig::sequence want;
        want.add({in(0x02, 0x6F), out(0x02, 0x7F)}).out_delayed(0x37, 0x00).out_delayed(0x32, c.command);
        EXPECT_EQ(rig::accesses_from(mark), want.items) << c.keep_dtr;
        EXPECT_EQ(sim::usart(0).dtr(), c.keep_dtr != 0);
        EXPECT_FALSE(sim::usart(0).rts());
        EXPECT_FALSE(sim::vector_is_installed(0x0C));
    }
}

TEST_F(pc98_driver, line_errors_are_reset_in_the_chip_counted_and_kept_as_data)
{
    for (const rig::line_error& c : rig::line_errors) {
        start(sim::family::pc98);
        ASSERT_EQ(open(0, rig::config(1, 9600, 1)), 0);
        EXPECT_EQ(line_putc(0, 'x'), -1);  // no DC1 yet
        rig::receive_with(c, 0x13);
        EXPECT_EQ(line_status(0), c.status);
        EXPECT_FALSE(sim::usart(0).parity_error || sim::usart(0).overrun_error ||
                     sim::usart(0).framing_error);
        EXPECT_EQ(rig::writes_to(0x32).back(), 0x37);  // error reset, shadow kept
        EXPECT_EQ(sim::usart(0).command, 0x27);
        // The DC3 with an error is data: it does not pause sending.
        ASSERT_EQ(line_rx_count(0), 1);
        EXPECT_EQ(line_getc(0), 0x13);
        sim::line(0).receive(0x11);
        EXPECT_EQ(line_putc(0, 'x'), 0);
        close(0, 0);
    }
}

TEST_F(pc98_driver, dsr_gates_sending_and_reports_status_5)
{
    ASSERT_EQ(open(0, rig::config(1, 9600, 3)), 0);
    EXPECT_EQ(cfg.flow, 2);
    EXPECT_EQ(line_putc(0, 'a'), 0);
    EXPECT_EQ(line_status(0), LINE_OK);
    sim::line(0).set_modem(false, true);
    sim::advance(10);
    EXPECT_EQ(line_putc(0, 'b'), -1);
    EXPECT_EQ(line_status(0), LINE_DSR_OFF);
    sim::line(0).set_modem(true, true);
    EXPECT_EQ(line_putc(0, 'b'), 0);
    EXPECT_EQ(line_tx_busy(0), 1);
    sim::advance(20);
    EXPECT_EQ(line_tx_busy(0), 0);
    EXPECT_EQ(sim::usart(0).sent, std::vector<uint8_t>({'a', 'b'}));
}

}  // namespace
