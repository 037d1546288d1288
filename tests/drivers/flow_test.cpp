// The flow-control rules as the peer sees them on the wire, for both
// drivers: DC1 to start, one DC3 per stop at the driver's level, DC1 at the
// low-water mark, RTS in mode 0, the peer's DC3/DC1 while sending.
#include "rig.h"

namespace {

struct driver_case {
    const char* name;
    sim::family kind;
    int16_t (*open)(int16_t, line_config*);
    uint16_t dc3_level;  // waiting bytes that send the DC3
};

const driver_case drivers[] = {
    {"pc98", sim::family::pc98, line_open_pc98, 3072},
    {"ibm", sim::family::ibm, line_open_ibm, 4086},
};

void PrintTo(const driver_case& d, std::ostream* os) { *os << d.name; }

class flow : public sim_test, public ::testing::WithParamInterface<driver_case> {
protected:
    void SetUp() override { start(GetParam().kind); }
    void TearDown() override
    {
        if (is_open)
            line_close(0, 0);
    }
    void open(int16_t direction, int32_t speed, int16_t flow_mode)
    {
        cfg = rig::config(direction, speed, flow_mode, GetParam().kind == sim::family::ibm ? 0x03 : 0x4E);
        ASSERT_EQ(GetParam().open(0, &cfg), 0);
        is_open = true;
    }
    // What the machine put on the wire so far (the transmitter is let run).
    const std::vector<uint8_t>& wire()
    {
        sim::advance(20);
        return sim::line(0).sent;
    }
    // The peer sends n bytes of a pattern that holds 0x11, 0x13 and 0x93.
    void peer_sends(int n)
    {
        for (int i = 0; i < n; ++i)
            sim::line(0).receive(static_cast<uint8_t>(sent_by_peer++));
    }
    int sent_by_peer = 0;
    line_config cfg{};
    bool is_open = false;
};

TEST_P(flow, receiving_with_dc_codes_starts_stops_once_and_releases_the_peer)
{
    struct {
        int16_t flow_mode;
        uint8_t stop;
    } modes[] = {{1, 0x13}, {2, 0x93}};
    for (auto& m : modes) {
        start(GetParam().kind);
        sent_by_peer = 0;
        open(0, 9600, m.flow_mode);
        EXPECT_TRUE(wire().empty());
        EXPECT_EQ(line_getc(0), -1);
        EXPECT_EQ(wire(), std::vector<uint8_t>({0x11}));
        EXPECT_EQ(line_getc(0), -1);  // the start goes out once

        peer_sends(GetParam().dc3_level - 1);
        EXPECT_EQ(wire(), std::vector<uint8_t>({0x11}));
        peer_sends(1);
        EXPECT_EQ(wire(), std::vector<uint8_t>({0x11, m.stop}));
        peer_sends(5);  // the peer overruns the stop a little: no second DC3
        EXPECT_EQ(wire(), std::vector<uint8_t>({0x11, m.stop}));

        // Everything arrived as data, DC codes included, in order.
        int taken = 0;
        while (line_rx_count(0) > 1025) {
            ASSERT_EQ(line_getc(0), taken & 0xFF);
            ++taken;
        }
        EXPECT_EQ(wire(), std::vector<uint8_t>({0x11, m.stop}));
        EXPECT_EQ(line_getc(0), taken & 0xFF);
        EXPECT_EQ(line_rx_count(0), 1024);
        EXPECT_EQ(wire(), std::vector<uint8_t>({0x11, m.stop, 0x11}));
        line_drain();
        EXPECT_EQ(wire(), std::vector<uint8_t>({0x11, m.stop, 0x11}));
        EXPECT_EQ(line_status(0), LINE_OK);
        line_close(0, 0);
        is_open = false;
    }
}

TEST_P(flow, receiving_in_mode_0_drops_rts_at_3072_and_raises_it_at_1024)
{
    open(0, 9600, 0);
    EXPECT_TRUE(sim::line(0).rts());
    peer_sends(3071);
    EXPECT_TRUE(sim::line(0).rts());
    peer_sends(1);
    EXPECT_FALSE(sim::line(0).rts());
    while (line_rx_count(0) > 1025)
        line_getc(0);
    EXPECT_FALSE(sim::line(0).rts());
    line_getc(0);
    EXPECT_TRUE(sim::line(0).rts());
    EXPECT_EQ(line_getc(0), (3072 - 1024) & 0xFF);  // the data runs on in order
    EXPECT_TRUE(wire().empty());  // no DC code in mode 0
}

TEST_P(flow, a_full_ring_loses_the_next_byte_and_reports_overflow_first)
{
    open(0, 9600, 0);
    EXPECT_EQ(line_getc(0), -1);  // the PC-98 samples DSR here
    peer_sends(4096);
    EXPECT_EQ(line_rx_count(0), 4096);
    EXPECT_EQ(line_status(0), LINE_OK);
    sim::line(0).receive('p', sim::RX_PARITY);
    EXPECT_EQ(line_rx_count(0), 4096);
    EXPECT_EQ(line_status(0), LINE_OVERFLOW);
    EXPECT_EQ(line_getc(0), 0);  // the oldest byte is still there
}

TEST_P(flow, sending_waits_for_dc1_and_obeys_the_peers_dc3)
{
    open(1, 9600, 1);
    EXPECT_EQ(line_putc(0, 'a'), -1);
    sim::line(0).receive(0x11);
    EXPECT_EQ(line_putc(0, 'a'), 0);
    sim::line(0).receive(0x13);
    EXPECT_EQ(line_putc(0, 'b'), -1);
    sim::line(0).receive(0x11);
    sim::advance(20);
    EXPECT_EQ(line_putc(0, 'b'), 0);
    sim::line(0).receive(0x93);
    sim::advance(20);
    EXPECT_EQ(line_putc(0, 'c'), -1);
    EXPECT_EQ(line_rx_count(0), 0);  // the codes were not stored
    EXPECT_EQ(wire(), std::vector<uint8_t>({'a', 'b'}));
}

TEST_P(flow, flow_3_sends_at_once_and_reads_back_as_2)
{
    open(1, 9600, 3);
    EXPECT_EQ(cfg.flow, 2);
    EXPECT_EQ(line_putc(0, 'a'), 0);
    line_close(0, 0);
    ASSERT_EQ(GetParam().open(0, &cfg), 0);  // the same record again
    sim::advance(20);
    EXPECT_EQ(line_putc(0, 'b'), -1);
    EXPECT_EQ(wire(), std::vector<uint8_t>({'a'}));
}

TEST_P(flow, speed_0_receiving_still_sends_dc_codes_but_putc_discards)
{
    open(0, 0, 1);
    EXPECT_EQ(line_getc(0), -1);
    peer_sends(GetParam().dc3_level);
    EXPECT_EQ(line_putc(0, 'x'), 0);
    EXPECT_EQ(wire(), std::vector<uint8_t>({0x11, 0x93}));
}

INSTANTIATE_TEST_SUITE_P(drivers, flow, ::testing::ValuesIn(drivers),
                         [](const ::testing::TestParamInfo<driver_case>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
