// The host line's pacing against a model of the wire on a virtual clock:
// how many characters a controller's DC3 finds on their way, for stops at
// every phase of the stream and wake-ups on time or late; whether the line
// runs dry; how often the sender is woken; and how often the device is
// asked for its queue and its modem lines. Nothing here depends on the
// speed of the machine: the clock moves only as the model says.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "frame/run_config.h"
#include "line/host_port.h"
#include "line/line.h"
#include "platform/platform.h"

namespace {
int64_t virtual_ns;
}

int64_t host_clock_ns(void) { return virtual_ns; }
int16_t line_open_host(int16_t, line_config*) { return -1; }
void host_waits_watch(const host_port*) {}

namespace {

const int64_t char_ns = 286458;  // 38400 bits/s 8N2

// The device: a wire that carries each byte written one character time
// after the other, a peer whose DC3 can be read from a given time on, and
// counts of what the device was asked.
struct model_device {
    int64_t wire_free = 0;
    std::vector<int64_t> arrivals;  // when each byte written has arrived
    int64_t dc3_at = -1;            // the peer's DC3 can be read from then on
    bool dc3_given = false;
    bool modem_lines = false;
    int64_t slow_ns = 0;  // a device behind the line: each byte needs this much more
    bool never_empty = false;  // says its transmitter is busy for ever, as some adapters do
    int64_t cts_off_at = -1;   // the controller drops CTS then
    int writes = 0, queue_asks = 0, modem_reads = 0, empty_asks = 0;
    int64_t most_backlog = 0;  // characters the device held when a write came
};
model_device dev;

int32_t model_write(host_port*, const uint8_t*, int32_t len)
{
    ++dev.writes;
    int64_t per_char = char_ns + dev.slow_ns;
    dev.most_backlog = std::max(dev.most_backlog,
                                (std::max(dev.wire_free - virtual_ns, int64_t(0)) + per_char - 1) /
                                    per_char);
    for (int32_t i = 0; i < len; ++i) {
        dev.wire_free = std::max(dev.wire_free, virtual_ns) + char_ns + dev.slow_ns;
        dev.arrivals.push_back(dev.wire_free);
    }
    return len;
}
// What the driver still holds: all but the character being sent.
int32_t model_queued(host_port*)
{
    ++dev.queue_asks;
    int64_t per_char = char_ns + dev.slow_ns;
    int64_t ahead = std::max(dev.wire_free - virtual_ns, int64_t(0));
    return static_cast<int32_t>(std::max((ahead + per_char - 1) / per_char - 1, int64_t(0)));
}
int16_t model_tx_empty(host_port*)
{
    ++dev.empty_asks;
    return !dev.never_empty && virtual_ns >= dev.wire_free ? 1 : 0;
}
bool dc3_readable() { return dev.dc3_at >= 0 && !dev.dc3_given && virtual_ns >= dev.dc3_at; }
int32_t model_read(host_port* p, int32_t)
{
    if (!dc3_readable())
        return 0;
    dev.dc3_given = true;
    host_port_receive(p, PORT_DC3, 0);
    return 1;
}
int16_t model_modem_get(host_port*, int16_t* dsr, int16_t* cts)
{
    if (!dev.modem_lines)
        return 1;
    ++dev.modem_reads;
    *dsr = 1;
    *cts = dev.cts_off_at < 0 || virtual_ns < dev.cts_off_at ? 1 : 0;
    return 0;
}
void model_rts_set(host_port*, int16_t) {}
uint16_t model_overruns(host_port*) { return 0; }
void model_wait_until(host_port*, int64_t deadline_ns)
{
    virtual_ns = std::max(virtual_ns, deadline_ns);
}
void model_gone(host_port*) {}
void model_close(host_port*, int16_t, int16_t) {}

const host_device_ops model_ops = {model_write,    model_queued,     model_tx_empty,
                                   model_read,     model_modem_get,  model_rts_set,
                                   model_overruns, model_wait_until, model_gone,
                                   model_close};

// A sender like the tape writer: line_putc until the byte is taken, with a
// status look and a wait of the host after each refusal, and the console's
// poll after each byte, which waits unless the line moved. A wait ends at
// the time the line named or the sender's time, or when the peer's DC3
// comes, late by late_ns; it then looks at the device as the host's waits
// do, and work_ns passes before the sender's next byte.
struct sender {
    host_port* port = nullptr;
    int64_t late_ns = 0;
    int64_t work_ns = 0;
    int wakes = 0;
    int activity_seen = 0;

    void wait()
    {
        int64_t deadline = virtual_ns + host_ns_per_s;
        int64_t hint = fake::line_wake_hint_us();
        if (hint >= 0)
            deadline = std::min(deadline, virtual_ns + hint * 1000);
        int64_t needed = host_port_service_at(port);
        if (needed != 0)
            deadline = std::min(deadline, needed);
        plat_kbd_poll();  // uses up the time named
        int64_t wake = std::max(virtual_ns, deadline);
        if (dev.dc3_at >= 0 && !dev.dc3_given && dev.dc3_at < wake)
            wake = std::max(virtual_ns, dev.dc3_at);
        virtual_ns = wake + late_ns;
        ++wakes;
        if (dc3_readable())
            host_port_pump(port);
        else
            host_port_quiet_seen(port);
        virtual_ns += work_ns;
        activity_seen = fake::line_activity_count();
    }
    void console_poll()
    {
        if (fake::line_activity_count() != activity_seen) {
            activity_seen = fake::line_activity_count();
            plat_kbd_poll();
        } else {
            wait();
        }
    }
    // Sends n bytes, or until a DC3 or CTS has held the send for a few
    // waits.
    void send(int n)
    {
        for (int i = 0; i < n; ++i) {
            int held_waits = 0;
            while (line_putc(0, 'x') != 0) {
                line_status(0);
                wait();
                bool held = dev.dc3_given || (dev.cts_off_at >= 0 && virtual_ns > dev.cts_off_at);
                if (held && ++held_waits > 4)
                    return;
            }
            console_poll();
        }
    }
};

class HostPacing : public ::testing::Test {
protected:
    void open(int16_t ahead_max, int16_t flow = 1)
    {
        fake::reset();
        dev = model_device{};
        virtual_ns = host_ns_per_s;
        config = line_config{1, 38400, 4096, flow == 1 ? int16_t(3) : flow, 0x07};
        host_port* p = host_port_prepare(0, &config);
        ASSERT_NE(p, nullptr);
        host_port_start(p, &model_ops, &config, char_ns);
        p->ahead_max = ahead_max;
        s = sender{};
        s.port = p;
    }
    void TearDown() override { line_close(0, 0); }

    // Arrivals after the stop code became readable at t.
    long after(int64_t t) const
    {
        return std::count_if(dev.arrivals.begin(), dev.arrivals.end(),
                             [t](int64_t a) { return a > t; });
    }

    line_config config{};
    sender s;
};

struct pace {
    int64_t late_ns;
    int64_t work_ns;
};
const pace paces[] = {
    {0, 0},
    {char_ns / 8, char_ns / 16},
    {char_ns / 2, 0},
    {char_ns * 7 / 8, char_ns / 16},
    {char_ns * 2, char_ns / 16},
    {char_ns * 5, 0},
};

// The promise to the controller: however late the wake-ups and wherever in
// the stream its DC3 falls, at most three characters arrive after it. A
// port with a wire has two on their way at most, for the one its DC3 needs
// to arrive; one whose peer reads each byte as written (a pseudo-terminal)
// may have three.
TEST_F(HostPacing, NoStopCodeFindsMoreOnTheWayThanTheDeviceAllows)
{
    for (int16_t ahead_max : {host_wire_ahead_max, host_no_wire_ahead_max}) {
        for (const pace& pc : paces) {
            long most = 0;
            for (int phase = 0; phase < 64; ++phase) {
                open(ahead_max);
                s.late_ns = pc.late_ns;
                s.work_ns = pc.work_ns;
                s.send(40);
                ASSERT_FALSE(dev.arrivals.empty());
                dev.dc3_at = virtual_ns + phase * char_ns / 16;
                s.send(100);
                ASSERT_TRUE(dev.dc3_given);
                most = std::max(most, after(dev.dc3_at));
                TearDown();
            }
            EXPECT_LE(most, ahead_max) << "ahead " << ahead_max << ", late " << pc.late_ns
                                       << " ns, work " << pc.work_ns << " ns";
            EXPECT_GE(most, 1) << "the stream was running when the stops came";
        }
    }
}

// A wake-up up to most of a character late still finds the line busy: the
// sender is woken with three quarters of one left ahead.
TEST_F(HostPacing, LateWakeUpsWithinTheSlackKeepTheLineBusy)
{
    for (int16_t ahead_max : {host_wire_ahead_max, host_no_wire_ahead_max}) {
        for (int64_t late : {int64_t(0), char_ns / 4, char_ns * 5 / 8}) {
            open(ahead_max);
            s.late_ns = late;
            s.work_ns = char_ns / 16;
            s.send(2000);
            ASSERT_EQ(dev.arrivals.size(), 2000u);
            int64_t longest_gap = 0;
            for (size_t i = 1; i < dev.arrivals.size(); ++i)
                longest_gap = std::max(longest_gap, dev.arrivals[i] - dev.arrivals[i - 1]);
            EXPECT_EQ(longest_gap, char_ns)
                << "the line ran dry: ahead " << ahead_max << ", late " << late << " ns";
            TearDown();
        }
    }
}

// Every wake-up costs the processor as much as a few characters' work: where
// three may be on their way, a wake takes two bytes, and both go to the
// device in one write.
TEST_F(HostPacing, WakeUpsAndWritesPerCharacter)
{
    struct row {
        int16_t ahead_max;
        double wakes_per_char;  // at most
        double writes_per_char;
    };
    const row rows[] = {{host_wire_ahead_max, 1.01, 1.01}, {host_no_wire_ahead_max, 0.51, 0.51}};
    for (const row& r : rows) {
        open(r.ahead_max);
        s.late_ns = char_ns / 8;
        s.send(2000);
        ASSERT_EQ(dev.arrivals.size(), 2000u);
        EXPECT_LE(s.wakes / 2000.0, r.wakes_per_char) << "ahead " << r.ahead_max;
        EXPECT_LE(dev.writes / 2000.0, r.writes_per_char) << "ahead " << r.ahead_max;
        TearDown();
    }
}

// On a USB adapter every question to the device may be a round trip: in a
// long send, and in the wait for the transmitter to empty after it (on an
// adapter that never says it is empty, for the whole bound of that wait),
// the modem lines, the output queue and the transmitter are asked at most
// once per eight characters, whether CTS is the flow control (flow 0) or
// DC codes are, and the sender looks at the line status after every
// refusal.
TEST_F(HostPacing, ModemLinesAndQueueAreAskedOnlyNowAndThen)
{
    const int chars = 4000;
    for (int16_t flow : {int16_t(0), int16_t(1)}) {
        open(host_wire_ahead_max, flow);
        dev.modem_lines = true;
        dev.modem_reads = 0;
        s.send(chars);
        ASSERT_EQ(dev.arrivals.size(), static_cast<size_t>(chars));
        dev.never_empty = true;
        int64_t drain_began = virtual_ns;
        while (line_tx_busy(0) == 1)
            s.wait();
        EXPECT_GT(virtual_ns - drain_began, host_ns_per_s) << "the wait had its whole bound";
        EXPECT_LE(dev.modem_reads + dev.queue_asks + dev.empty_asks, chars / 8)
            << "flow " << flow << ": " << dev.modem_reads << " modem-line reads, "
            << dev.queue_asks << " queue and " << dev.empty_asks << " transmitter questions";
        TearDown();
    }
}

// Where CTS is the flow control (flow 0), a controller that drops it holds
// the send within sixteen characters' time, however the drop falls.
TEST_F(HostPacing, ACtsDropHoldsAFlowZeroSendSoon)
{
    long most = 0;
    for (int phase = 0; phase < 64; ++phase) {
        open(host_wire_ahead_max, 0);
        dev.modem_lines = true;
        s.send(40);
        dev.cts_off_at = virtual_ns + phase * char_ns / 4;
        s.send(200);
        ASSERT_LT(dev.arrivals.size(), 240u) << "the send was held";
        most = std::max(most, after(dev.cts_off_at));
        TearDown();
    }
    EXPECT_LE(most, 16 + host_wire_ahead_max);
}

// A device slower than the line (its queue grows) is seen within 32
// characters, and from then on, asked more often, keeps the sender within
// eight characters of it.
TEST_F(HostPacing, ADeviceBehindTheClockHoldsTheSender)
{
    open(host_wire_ahead_max);
    dev.slow_ns = char_ns / 2;
    s.send(400);
    ASSERT_EQ(dev.arrivals.size(), 400u);
    EXPECT_GE(dev.most_backlog, 2) << "the device did fall behind";
    EXPECT_LE(dev.most_backlog, host_wire_ahead_max + 32);
    dev.most_backlog = 0;
    s.send(400);
    EXPECT_LE(dev.most_backlog, host_wire_ahead_max + 8) << "once it was seen behind";
}

}  // namespace
