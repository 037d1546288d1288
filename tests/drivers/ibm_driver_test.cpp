// The IBM-PC driver against the simulated 8250 and master 8259A.
#include "line/ibm_line.h"

#include "rig.h"

namespace {

using rig::in;
using rig::out;

using ibm_driver = driver_test<sim::family::ibm, line_open_ibm, 2>;

// Each row is bad in one way: a channel other than 0 or 1, a BIOS port word of 0, or a ring size
// of 0 or 2049, which is no power of two. The refusal must come before the first port access.
TEST_F(ibm_driver, rejected_opens_touch_no_port)
{
    struct {
        int16_t channel;
        uint16_t bios_port;  // the BIOS data area's word for the channel
        uint16_t ring_size;
    } cases[] = {{2, 0x3F8, 4096}, {-1, 0x3F8, 4096}, {0, 0, 4096}, {1, 0, 4096},
                 {0, 0x3F8, 0},    {0, 0x3F8, 2048 + 1}};
    for (auto& c : cases) {
        start(sim::family::ibm);
        // The BIOS port words start at 0040:0000, two bytes a channel. Only channels 0 and 1 get
        // one here; for -1 the cast would turn the offset into 0xFFFE.
        if (c.channel == 0 || c.channel == 1)
            sim::poke_word(0x40, static_cast<uint16_t>(2 * c.channel), c.bios_port);
        line_config conf = rig::config(0, 9600, 1, 0x03, c.ring_size);
        EXPECT_EQ(line_open_ibm(c.channel, &conf), -1) << c.channel << " " << c.bios_port;
        EXPECT_TRUE(sim::accesses().empty()) << c.channel << " " << c.bios_port;
    }
}

TEST_F(ibm_driver, open_programs_the_uart_and_the_master_8259a_in_order)
{
    uint16_t old_seg = 0, old_off = 0;
    sim::vector(0x0C, &old_seg, &old_off);
    ASSERT_EQ(open(0, rig::config(0, 9600, 1, 0x1B)), 0);
    // The log holds reads and writes with their values, so an extra, missing or swapped access
    // fails the comparison. The 8259A line opens late, 0xFF to 0xEF clearing bit 4, after the
    // UART's pending conditions have been read away.
    std::vector<sim::access> want = {
        out(0x3FC, 0x00), out(0x3FB, 0x00), out(0x3F9, 0x00),
        // divisor 12 with the latch open
        in(0x3FB, 0x00), out(0x3FB, 0x80), out(0x3F9, 0x00), out(0x3F8, 0x0C),
        in(0x3FB, 0x80), out(0x3FB, 0x00),
        out(0x3FB, 0x1B), out(0x3F9, 0x09), out(0x3FC, 0x0B),
        // the registers read clear: nothing pending, THR and shift empty,
        // CTS and DSR on
        in(0x3FA, 0x01), in(0x3FD, 0x60), in(0x3F8, 0x00), in(0x3FE, 0x30),
        in(0x21, 0xFF), out(0x21, 0xEF),
        in(0x3FE, 0x30),
    };
    EXPECT_EQ(sim::accesses(), want);
    // 115200 / 9600 = 12.
    EXPECT_EQ(sim::uart(0).divisor(), 12);
    EXPECT_EQ(sim::uart(0).lcr, 0x1B);
    EXPECT_TRUE(sim::vector_is_installed(0x0C));
    EXPECT_EQ(line_status(0), LINE_OK);

    close(0, 0);
    uint16_t seg = 0, off = 0;
    sim::vector(0x0C, &seg, &off);
    EXPECT_EQ(seg, old_seg);
    EXPECT_EQ(off, old_off);
}

// The interrupt must follow the port address and not the channel number. Base 0x3F8 means IRQ4, so
// vector 8 + 4 = 0x0C and mask bit 0x10; 0x2F8 means IRQ3, vector 0x0B and bit 0x08. The last two
// rows swap the ports between the channels to tell the two apart.
TEST_F(ibm_driver, vector_and_mask_follow_the_base_port)
{
    struct {
        int16_t channel;
        uint16_t base;
        uint8_t vector;
        uint8_t mask_bit;
        int uart;  // which simulated UART sits at base
    } cases[] = {{0, 0x3F8, 0x0C, 0x10, 0}, {1, 0x2F8, 0x0B, 0x08, 1}, {0, 0x2F8, 0x0B, 0x08, 1},
                 {1, 0x3F8, 0x0C, 0x10, 0}};
    for (auto& c : cases) {
        start(sim::family::ibm);
        sim::poke_word(0x40, static_cast<uint16_t>(2 * c.channel), c.base);
        ASSERT_EQ(open(c.channel, rig::config(0, 9600, 0)), 0);
        EXPECT_TRUE(sim::vector_is_installed(c.vector)) << c.channel << " " << c.base;
        EXPECT_EQ(rig::writes_to(0x21), std::vector<uint16_t>({uint16_t(0xFF & ~c.mask_bit)}));
        EXPECT_EQ(rig::writes_to(c.base + 3).front(), 0x00);
        sim::uart(c.uart).receive('Z');
        EXPECT_EQ(sim::interrupts_served(), 1u);
        EXPECT_EQ(sim::stray_interrupts(), 0u);
        // A single end-of-interrupt command; without it the in-service bit checked next would stay
        // set and hold back further interrupts of this level.
        EXPECT_EQ(rig::writes_to(0x20), std::vector<uint16_t>({0x20}));
        EXPECT_EQ(sim::pic(0).isr, 0);
        EXPECT_EQ(line_getc(c.channel), 'Z');
        close(c.channel, 0);
        EXPECT_EQ(sim::pic(0).imr & c.mask_bit, c.mask_bit);
    }
}

TEST_F(ibm_driver, divisor_goes_high_byte_first_through_the_latch)
{
    // The divisor is 115200 / speed, split into bytes: 75 gives 1536 = 6 * 256 + 0, and 150 gives
    // 768 = 3 * 256 + 0.
    struct {
        int32_t speed;
        uint8_t high, low;
    } cases[] = {{38400, 0, 3}, {75, 6, 0}, {19200, 0, 6}, {1200, 0, 96}, {150, 3, 0}};
    for (auto& c : cases) {
        start(sim::family::ibm);
        ASSERT_EQ(open(0, rig::config(1, c.speed, 1)), 0);
        std::vector<sim::access> all = sim::writes();
        ASSERT_GE(all.size(), 7u);
        // The first three writes clear the modem control, line control and interrupt enable
        // registers; the next four are the latch sequence. The size check above keeps this range
        // inside the vector.
        std::vector<sim::access> latch(all.begin() + 3, all.begin() + 7);
        EXPECT_EQ(latch, std::vector<sim::access>({out(0x3FB, 0x80), out(0x3F9, c.high),
                                                   out(0x3F8, c.low), out(0x3FB, 0x00)}))
            << c.speed;
        EXPECT_EQ(sim::uart(0).divisor(), c.high * 256 + c.low);
        close(0, 0);
    }
}

TEST_F(ibm_driver, speed_0_before_any_open_leaves_the_divisor_alone)
{
    // The driver remembers the last speed for the whole process, so an earlier test's open would
    // spoil this one.
    rig::holds_in_a_fresh_process([this] {
        start(sim::family::ibm);
        line_config c = rig::config(1, 0, 1);
        int16_t r = line_open_ibm(0, &c);
        // Port 0x3F9 is also the divisor's high byte while the latch is open. Two writes are the
        // initial clear and the interrupt enable; loading a divisor would make a third.
        return r == 0 && rig::writes_to(0x3F9).size() == 2 && sim::uart(0).lcr == c.format;
    });
}

TEST_F(ibm_driver, speed_0_repeats_the_last_speed_and_discards_output)
{
    ASSERT_EQ(open(1, rig::config(1, 2400, 1)), 0);
    close(1, 0);
    // The simulated machine starts afresh, so the divisor of 48 (115200 / 2400) can only come from
    // the speed the driver remembered.
    start(sim::family::ibm);
    ASSERT_EQ(open(1, rig::config(1, 0, 1)), 0);
    EXPECT_EQ(sim::uart(1).divisor(), 48);
    EXPECT_EQ(line_putc(1, 'A'), 0);
    sim::advance(20);
    EXPECT_TRUE(sim::uart(1).sent.empty());
}

TEST_F(ibm_driver, cts_drop_seen_by_the_modem_status_interrupt_holds_sending)
{
    ASSERT_EQ(open(0, rig::config(1, 9600, 0)), 0);
    EXPECT_EQ(line_putc(0, 'a'), 0);
    sim::advance(10);
    // The arguments are DSR, then CTS: here only CTS drops.
    sim::uart(0).set_modem(true, false);
    // A count of 1 shows that sending 'a' raised no interrupt; the CTS change did.
    EXPECT_EQ(sim::interrupts_served(), 1u);
    EXPECT_EQ(line_putc(0, 'b'), -1);
    EXPECT_EQ(line_status(0), LINE_OK);
    sim::uart(0).set_modem(false, false);
    EXPECT_EQ(line_status(0), LINE_DSR_OFF);
    sim::uart(0).set_modem(true, true);
    EXPECT_EQ(line_status(0), LINE_OK);
    // The 'b' refused earlier was not queued, so it has to be offered again and appears once in
    // the sent bytes.
    EXPECT_EQ(line_putc(0, 'b'), 0);
    EXPECT_EQ(line_tx_busy(0), 1);
    sim::advance(10);
    EXPECT_EQ(line_tx_busy(0), 0);
    EXPECT_EQ(sim::uart(0).sent, std::vector<uint8_t>({'a', 'b'}));
    EXPECT_EQ(sim::stray_interrupts(), 0u);
}

TEST_F(ibm_driver, close_leaves_dtr_only_when_kept)
{
    struct {
        int16_t keep_dtr;
        uint8_t mcr;
    } cases[] = {{1, 0x01}, {0, 0x00}};
    for (auto& c : cases) {
        start(sim::family::ibm);
        ASSERT_EQ(open(0, rig::config(0, 9600, 1)), 0);
        // Marks the end of the open's accesses, so that only those of the close are compared.
        size_t mark = sim::accesses().size();
        close(0, c.keep_dtr);
        EXPECT_EQ(rig::accesses_from(mark),
                  std::vector<sim::access>({in(0x21, 0xEF), out(0x21, 0xFF), out(0x3FC, c.mcr),
                                            out(0x3FB, 0x00), out(0x3F9, 0x00)}));
        EXPECT_EQ(sim::uart(0).dtr(), c.keep_dtr != 0);
        EXPECT_FALSE(sim::uart(0).rts());
        EXPECT_FALSE(sim::vector_is_installed(0x0C));
    }
}

TEST_F(ibm_driver, line_errors_are_counted_and_kept_as_data)
{
    for (const rig::line_error& c : rig::line_errors) {
        start(sim::family::ibm);
        ASSERT_EQ(open(0, rig::config(1, 9600, 1)), 0);
        // 0x93 is DC3 (0x13) with the even-parity bit set. Arriving with an error, it must be
        // stored like any other data byte.
        rig::receive_with(c, 0x93);
        EXPECT_EQ(line_status(0), c.status);
        ASSERT_EQ(line_rx_count(0), 1);
        EXPECT_EQ(line_getc(0), 0x93);
        // DC1 lets sending go ahead, so the following line_putc is accepted.
        sim::uart(0).receive(0x11);
        EXPECT_EQ(line_putc(0, 'x'), 0);
        close(0, 0);
    }
}

}  // namespace
