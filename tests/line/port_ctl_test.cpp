// The shared ring and flow rules, run against a fake transmitter that
// records what the peer would see on the wire.
#include "line/port_ctl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/run_config.h"

namespace {

// The fake hooks write here and the tests read it back; ready and modem_ok go the other way, set
// by a test to make the hooks refuse.
struct fake_wire {
    std::vector<uint8_t> sent;     // bytes written to the transmitter
    std::vector<int> rts;          // every RTS change asked for (0 drop, 1 raise)
    bool ready = true;             // transmitter ready
    bool modem_ok = true;          // sending allowed by the modem lines
    int empty_samples = 0;
    // Only the PC-98 table has the hold and release hooks, so takes under ibm_rules leave these
    // counts alone.
    int holds = 0;                 // takes done with the interrupt held off
    int releases = 0;
    bool held_now = false;
    bool ring_read_while_held = false;
};

// At file scope because the hooks are plain function pointers and the interrupt pair gets no
// argument at all, so they have no other way to reach the record.
fake_wire wire;
port_ctl port;

int16_t fake_tx_ready(port_ctl*) { return wire.ready ? 1 : 0; }
void fake_tx_write(port_ctl*, uint8_t b) { wire.sent.push_back(b); }
void fake_rts_set(port_ctl*, int16_t on) { wire.rts.push_back(on); }
int16_t fake_send_allowed(port_ctl*) { return wire.modem_ok ? 1 : 0; }
void fake_empty_sample(port_ctl*) { ++wire.empty_samples; }
uint16_t fake_irq_hold(void)
{
    ++wire.holds;
    wire.held_now = true;
    // An arbitrary token: fake_irq_release checks that port_getc hands back exactly what the hold
    // returned, as real code must to restore the saved interrupt state.
    return 0x5a5a;
}
void fake_irq_release(uint16_t saved)
{
    EXPECT_EQ(saved, 0x5a5a);
    ++wire.releases;
    wire.held_now = false;
}

const port_hw pc98_rules = {fake_tx_ready, fake_tx_write, fake_rts_set, fake_send_allowed,
                            fake_empty_sample, fake_irq_hold, fake_irq_release, 0, 0};
// The null hooks mean the port code has to test a hook before calling it. With this table the
// tests expect DC3 only at the near-full mark and the first DC1 only with CTS on.
const port_hw ibm_rules = {fake_tx_ready, fake_tx_write, fake_rts_set, fake_send_allowed,
                           nullptr, nullptr, nullptr, 1, 1};

class PortCtl : public ::testing::Test {
protected:
    // Frees before clearing, since overwriting the struct first would lose the ring pointer. It
    // runs on a port never set up and on one TearDown has already freed, so port_free must accept
    // both. Tests with several rows also call it directly to start each row afresh.
    void SetUp() override
    {
        wire = fake_wire{};
        port_free(&port);
        port = port_ctl{};
    }
    void TearDown() override { port_free(&port); }

    // Opens like a driver: setup, then the speed.
    void open(int16_t direction, int16_t flow, int32_t speed = 9600, uint16_t size = 4096)
    {
        // Direction 0 receives and 1 sends. The config is a fixture member because port_setup may
        // write the flow mode back into it.
        config = line_config{direction, speed, size, flow, 0x4e};
        ASSERT_EQ(port_setup(&port, &config), 0);
        // Has to follow port_setup: a speed of 0 replaces the flow mode that setup stored with -1.
        port_speed_set(&port, &config);
        // No fake drives the modem inputs, so they are switched on by hand; with DSR off,
        // port_status would report 5 on a port without errors.
        port.dsr_on = 1;
        port.cts_on = 1;
    }
    void receive(int n, uint8_t byte = 'A', uint8_t errors = 0, const port_hw* hw = &pc98_rules)
    {
        for (int i = 0; i < n; ++i)
            port_receive(&port, hw, byte, errors);
    }
    // A failed ASSERT here leaves only this helper, and the calling test runs on.
    void take(int n, const port_hw* hw = &pc98_rules)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_NE(port_getc(&port, hw), -1);
    }
    std::string sent() const { return std::string(wire.sent.begin(), wire.sent.end()); }

    line_config config{};
};

TEST_F(PortCtl, SetupRejectsRingSizesThatBreakTheMask)
{
    // Ring positions come from masking a counter, which works only for powers of two. 1 and 32 are
    // powers of two but too small; 64 is accepted in the wrap test below.
    for (uint16_t size : {0, 1, 32, 100, 4095, 4097, 0xFFFF}) {
        line_config c{0, 9600, size, 1, 0};
        EXPECT_EQ(port_setup(&port, &c), -1) << size;
        EXPECT_EQ(port.ring, nullptr) << size;
    }
    line_config c{0, 9600, 4096, 1, 0};
    ASSERT_EQ(port_setup(&port, &c), 0);
    EXPECT_EQ(port.ring_mask, 4095);
    // For 4096 bytes: near full is 10 short of the size, low water a quarter and high water three
    // quarters.
    EXPECT_EQ(port.near_full, 4086);
    EXPECT_EQ(port.low_water, 1024);
    EXPECT_EQ(port.high_water, 3072);
}

// Modes 1 and 2 start with sending held until a DC1 arrives. Mode 3 starts unheld and turns into
// mode 2, in the caller's config too. A receiving port owes the peer a DC1 whatever the mode.
TEST_F(PortCtl, SetupFlowFieldsByModeAndDirection)
{
    struct row {
        int16_t direction, flow;
        int16_t held, owed, flow_after, config_after;
    };
    const row rows[] = {
        {1, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 1, 1}, {1, 2, 1, 0, 2, 2},
        {1, 3, 0, 0, 2, 2}, {0, 1, 1, 1, 1, 1}, {0, 0, 0, 1, 0, 0},
    };
    for (const row& r : rows) {
        line_config c{r.direction, 9600, 4096, r.flow, 0};
        ASSERT_EQ(port_setup(&port, &c), 0);
        EXPECT_EQ(port.tx_held, r.held) << r.direction << "/" << r.flow;
        EXPECT_EQ(port.dc1_owed, r.owed) << r.direction << "/" << r.flow;
        EXPECT_EQ(port.flow, r.flow_after) << r.direction << "/" << r.flow;
        EXPECT_EQ(c.flow, r.config_after) << r.direction << "/" << r.flow;
    }
}

TEST_F(PortCtl, FlowThreeSendsAtOnceButReopenWaitsForDc1)
{
    config = line_config{1, 9600, 4096, 3, 0};
    ASSERT_EQ(port_setup(&port, &config), 0);
    port.dsr_on = 1;
    EXPECT_EQ(port_putc(&port, &pc98_rules, 'a'), 0);
    ASSERT_EQ(config.flow, 2);
    // The same config now says mode 2, so this second setup starts held and 'b' is refused, not
    // queued.
    ASSERT_EQ(port_setup(&port, &config), 0);
    EXPECT_EQ(port_putc(&port, &pc98_rules, 'b'), -1);
    receive(1, PORT_DC1);
    EXPECT_EQ(port_putc(&port, &pc98_rules, 'c'), 0);
    EXPECT_EQ(sent(), "ac");
}

TEST_F(PortCtl, FullRingDropsAndCountsOverflowAboveParity)
{
    open(0, 0);
    receive(4095);
    receive(1, 'P', PORT_ERR_PARITY);
    EXPECT_EQ(port.count, 4096);
    EXPECT_EQ(port_status(&port), 1);
    receive(1, 'X');
    EXPECT_EQ(port.count, 4096);
    EXPECT_EQ(port.err_overflow, 1);
    // The counter is not masked when stored: it stands at 4096, not 0, and the dropped 'X' did not
    // move it.
    EXPECT_EQ(port.wr, 4096);
    EXPECT_EQ(port_status(&port), 4);
    take(4095);
    EXPECT_EQ(port_getc(&port, &pc98_rules), 'P');  // the error byte was kept
    EXPECT_EQ(port_getc(&port, &pc98_rules), -1);
    EXPECT_EQ(port_status(&port), 4);  // sticky until the next open
}

TEST_F(PortCtl, StatusOrderAndDsr)
{
    struct row {
        uint16_t overflow, parity, overrun, framing;
        int16_t dsr, status;
    };
    const row rows[] = {
        {0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 5}, {0, 0, 0, 1, 0, 3}, {0, 0, 1, 1, 0, 2},
        {0, 1, 1, 1, 0, 1}, {1, 1, 1, 1, 0, 4}, {1, 0, 0, 0, 1, 4},
    };
    // The port is never set up here: port_status needs only these fields. The first match wins:
    // overflow 4, parity 1, overrun 2, framing 3, DSR off 5, otherwise 0.
    for (const row& r : rows) {
        port.err_overflow = r.overflow;
        port.err_parity = r.parity;
        port.err_overrun = r.overrun;
        port.err_framing = r.framing;
        port.dsr_on = r.dsr;
        EXPECT_EQ(port_status(&port), r.status);
    }
}

TEST_F(PortCtl, ErrorFlagsCountEachKindAndKeepTheByte)
{
    open(0, 1);
    // One byte with two flags raises both counters but takes one place in the ring.
    receive(1, 'a', PORT_ERR_PARITY | PORT_ERR_FRAMING);
    receive(2, 'b', PORT_ERR_OVERRUN);
    EXPECT_EQ(port.err_parity, 1);
    EXPECT_EQ(port.err_overrun, 2);
    EXPECT_EQ(port.err_framing, 1);
    EXPECT_EQ(port.count, 3);
}

TEST_F(PortCtl, OneDc3PerStopAndDc1AtLowWater)
{
    struct row {
        const port_hw* hw;
        int16_t flow;
        int dc3_at;
        uint8_t stop;
    };
    const row rows[] = {
        {&pc98_rules, 1, 3072, PORT_DC3},
        {&pc98_rules, 2, 3072, PORT_DC3_HIGH},
        {&ibm_rules, 1, 4086, PORT_DC3},
    };
    for (const row& r : rows) {
        SetUp();
        open(0, r.flow);
        ASSERT_EQ(port_getc(&port, r.hw), -1);  // starts the peer
        ASSERT_EQ(sent(), "\x11");
        receive(r.dc3_at - 1, 'A', 0, r.hw);
        EXPECT_EQ(wire.sent.size(), 1u) << r.dc3_at;
        receive(1, 'A', 0, r.hw);
        ASSERT_EQ(wire.sent.size(), 2u) << r.dc3_at;
        EXPECT_EQ(wire.sent[1], r.stop);
        // With the stop at 3072 this is 1029 bytes: 1024 fill the ring and 5 are dropped. At 4086
        // it is 10 and 5.
        receive(4096 - r.dc3_at + 5, 'A', 0, r.hw);  // past full: still one DC3
        EXPECT_EQ(wire.sent.size(), 2u);
        // Takes 3071 of 4096 and leaves 1025, one above low water; the next take reaches 1024 and
        // sends the DC1.
        take(4096 - 1024 - 1, r.hw);
        EXPECT_EQ(wire.sent.size(), 2u) << "no DC1 above low water";
        take(1, r.hw);
        ASSERT_EQ(wire.sent.size(), 3u);
        EXPECT_EQ(wire.sent[2], PORT_DC1);
        take(1024, r.hw);
        EXPECT_EQ(port_getc(&port, r.hw), -1);
        EXPECT_EQ(wire.sent.size(), 3u) << "released once";
        receive(r.dc3_at, 'A', 0, r.hw);  // the next stop sends DC3 again
        EXPECT_EQ(wire.sent.size(), 4u);
        EXPECT_TRUE(wire.rts.empty());
    }
}

TEST_F(PortCtl, IbmDc3NeedsNearFullEvenPastHighWater)
{
    open(0, 1);
    // Cleared as if the peer had already been started, so that the stop is the only byte expected
    // on the wire.
    port.dc1_owed = 0;
    receive(4085, 'A', 0, &ibm_rules);
    EXPECT_TRUE(wire.sent.empty());
    receive(1, 'A', 0, &ibm_rules);
    EXPECT_EQ(sent(), "\x13");
}

TEST_F(PortCtl, FirstDc1WaitsForReadyTransmitterAndIbmCts)
{
    open(0, 1);
    wire.ready = false;
    EXPECT_EQ(port_getc(&port, &pc98_rules), -1);
    EXPECT_TRUE(wire.sent.empty());
    // The DC1 stays owed until it is really written, so each port_getc on an empty ring tries
    // again.
    EXPECT_EQ(port.dc1_owed, 1);
    EXPECT_EQ(wire.empty_samples, 1);
    wire.ready = true;
    port.cts_on = 0;
    EXPECT_EQ(port_getc(&port, &ibm_rules), -1);
    EXPECT_TRUE(wire.sent.empty());
    EXPECT_EQ(port_getc(&port, &pc98_rules), -1);  // the PC-98 does not look at CTS
    EXPECT_EQ(sent(), "\x11");
    EXPECT_EQ(port.dc1_owed, 0);
    EXPECT_EQ(port_getc(&port, &pc98_rules), -1);
    EXPECT_EQ(sent(), "\x11");
}

TEST_F(PortCtl, DcCodesAreDataWhenReceivingOrInModeZero)
{
    for (int16_t direction : {0, 1}) {
        SetUp();
        // Pairs receiving with mode 1 and sending with mode 0: DC codes act only when the port
        // sends and the mode is not 0.
        open(direction, direction == 0 ? 1 : 0);
        int16_t held = port.tx_held;
        receive(1, PORT_DC1);
        receive(1, PORT_DC3);
        receive(1, PORT_DC3_HIGH);
        EXPECT_EQ(port_getc(&port, &pc98_rules), PORT_DC1);
        EXPECT_EQ(port_getc(&port, &pc98_rules), PORT_DC3);
        EXPECT_EQ(port_getc(&port, &pc98_rules), PORT_DC3_HIGH);
        EXPECT_EQ(port.tx_held, held);
    }
}

TEST_F(PortCtl, SendingObeysDc3AndDc1AndConsumesThem)
{
    for (uint8_t stop : {PORT_DC3, PORT_DC3_HIGH}) {
        SetUp();
        open(1, 1);
        EXPECT_EQ(port_putc(&port, &pc98_rules, 'a'), -1) << "waits for the first DC1";
        receive(1, PORT_DC1);
        EXPECT_EQ(port_putc(&port, &pc98_rules, 'b'), 0);
        receive(1, stop);
        EXPECT_EQ(port_putc(&port, &pc98_rules, 'c'), -1);
        // Ordinary data still enters the ring while sending is held; the DC codes around it do
        // not, so 'x' is the only byte to read at the end.
        receive(1, 'x');
        receive(1, PORT_DC1);
        EXPECT_EQ(port_putc(&port, &pc98_rules, 'd'), 0);
        EXPECT_EQ(sent(), "bd");
        EXPECT_EQ(port_getc(&port, &pc98_rules), 'x');
        EXPECT_EQ(port_getc(&port, &pc98_rules), -1);
    }
}

TEST_F(PortCtl, Dc3WithLineErrorIsDataAndDoesNotPause)
{
    open(1, 2);
    receive(1, PORT_DC1);
    // A damaged byte may not really have been a DC3, so it is stored and counted instead of
    // obeyed.
    for (uint8_t err : {PORT_ERR_PARITY, PORT_ERR_OVERRUN, PORT_ERR_FRAMING})
        receive(1, PORT_DC3, err);
    EXPECT_EQ(port.tx_held, 0);
    EXPECT_EQ(port_putc(&port, &pc98_rules, 'a'), 0);
    EXPECT_EQ(port.count, 3);
    EXPECT_EQ(port_getc(&port, &pc98_rules), PORT_DC3);
}

TEST_F(PortCtl, PutcRefusesWhileModemLinesOrTransmitterSayNo)
{
    // Mode 0 starts unheld, which leaves the modem lines and the transmitter as the only grounds
    // for refusal.
    open(1, 0);
    wire.modem_ok = false;
    EXPECT_EQ(port_putc(&port, &pc98_rules, 'a'), -1);
    wire.modem_ok = true;
    wire.ready = false;
    EXPECT_EQ(port_putc(&port, &pc98_rules, 'b'), -1);
    wire.ready = true;
    EXPECT_EQ(port_putc(&port, &pc98_rules, 'c'), 0);
    EXPECT_EQ(sent(), "c");
}

TEST_F(PortCtl, SpeedZeroDiscardsSendsButStillStopsThePeer)
{
    open(0, 1, 0);
    EXPECT_EQ(port.flow, -1);
    wire.modem_ok = false;
    wire.ready = false;
    // Returns 0 although both hooks say no: at speed 0 the byte is dropped before they matter, so
    // a sender never stalls.
    EXPECT_EQ(port_putc(&port, &pc98_rules, 'a'), 0);
    EXPECT_TRUE(wire.sent.empty());
    wire.ready = true;
    EXPECT_EQ(port_getc(&port, &pc98_rules), -1);
    receive(3072);
    take(2048);
    // DC1 from the empty read, the high DC3 at 3072 bytes, then DC1 when 2048 takes leave 1024.
    EXPECT_EQ(sent(), "\x11\x93\x11");
    open(1, 0, 0);
    EXPECT_EQ(port_putc(&port, &pc98_rules, 'b'), 0);
    receive(1, PORT_DC3);
    EXPECT_EQ(port.tx_held, 1) << "flow -1 is a DC-code mode";
    EXPECT_EQ(port_putc(&port, &pc98_rules, 'c'), 0);
    EXPECT_EQ(sent(), "\x11\x93\x11");
}

TEST_F(PortCtl, ModeZeroDropsRtsAtHighWaterAndRaisesAtLowWater)
{
    open(0, 0);
    receive(3071);
    EXPECT_TRUE(wire.rts.empty());
    receive(2);
    // Unlike DC3, the RTS request is not sent once per stop: bytes 3072 and 3073 each ask for the
    // drop, and the takes leaving 1024 and 1023 each ask for the raise.
    EXPECT_EQ(wire.rts, (std::vector<int>{0, 0}));  // on every byte past the mark
    take(3073 - 1025);
    EXPECT_EQ(wire.rts.size(), 2u);
    take(1);  // leaves 1024
    take(1);
    EXPECT_EQ(wire.rts, (std::vector<int>{0, 0, 1, 1}));
    EXPECT_TRUE(wire.sent.empty()) << "mode 0 sends no DC codes";
    EXPECT_EQ(port_getc(&port, &pc98_rules), 'A');
}

TEST_F(PortCtl, TakeHoldsTheInterruptAndKeepsByteValues)
{
    open(1, 0);
    receive(1, 0xFF);
    receive(1, 0x00);
    EXPECT_EQ(port_rx_count(&port), 2);
    // 0xFF must come back as 255; sign-extended it would be -1, the answer for an empty ring.
    EXPECT_EQ(port_getc(&port, &pc98_rules), 255);
    EXPECT_EQ(port_getc(&port, &pc98_rules), 0);
    EXPECT_EQ(port_getc(&port, &pc98_rules), -1);
    // Two for three calls: the read that found the ring empty did not hold the interrupt.
    EXPECT_EQ(wire.holds, 2);
    EXPECT_EQ(wire.releases, 2);
    EXPECT_EQ(port.rd, 2);
    EXPECT_EQ(port_rx_count(&port), 0);
}

TEST_F(PortCtl, RingWrapsOverFreeRunningCounters)
{
    // Mode 0 matters here: the values run from 0 to 191 and include 0x11, 0x13 and 0x93, which a
    // sending port in a DC mode would swallow.
    open(1, 0, 9600, 64);
    // Equal counters mean an empty ring. They pass 0xFFFF after 16 bytes, and since 64 divides
    // 65536 the masked position goes from 63 to 0 there without a jump.
    port.rd = port.wr = 0xFFF0;  // counters free-run through 16-bit wrap
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 64; ++i)
            port_receive(&port, &pc98_rules, static_cast<uint8_t>(round * 64 + i), 0);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(port_getc(&port, &pc98_rules), (round * 64 + i) & 0xFF);
    }
    EXPECT_EQ(port.err_overflow, 0);
}

}  // namespace
