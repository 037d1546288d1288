// The shared part of the host line over a scripted device: what no
// operating system decides, above all the bound on every wait for the
// transmitter to empty.
#include <gtest/gtest.h>

#include <chrono>

#include "fake_platform.h"
#include "frame/run_config.h"
#include "line/host_port.h"
#include "line/line.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// A device that takes every byte and never reports its queue empty, like a
// USB adapter that never says its transmitter is empty, or a controller
// that holds CTS off for ever.
struct stuck_device {
    int32_t queued = 0;
    int32_t written = 0;
    bool closed = false;
} device;

int32_t stuck_write(host_port*, const uint8_t*, int32_t len)
{
    device.written += len;
    return len;
}
int32_t stuck_queued(host_port*) { return device.queued; }
int16_t stuck_tx_empty(host_port*) { return 0; }
int32_t stuck_read(host_port*, int32_t) { return 0; }
int16_t stuck_modem_get(host_port*, int16_t*, int16_t*) { return 1; }
void stuck_rts_set(host_port*, int16_t) {}
uint16_t stuck_overruns(host_port*) { return 0; }
void stuck_wait_until(host_port*, int64_t deadline_ns)
{
    while (host_clock_ns() < deadline_ns) {
    }
}
void stuck_gone(host_port*) {}
void stuck_close(host_port*, int16_t, int16_t) { device.closed = true; }

const host_device_ops stuck_ops = {stuck_write,    stuck_queued,     stuck_tx_empty,
                                   stuck_read,     stuck_modem_get,  stuck_rts_set,
                                   stuck_overruns, stuck_wait_until, stuck_gone,
                                   stuck_close};

const int64_t char_ns = 286458;  // 38400 bits/s 8N2

class HostPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        device = stuck_device{};
        config = line_config{1, 38400, 4096, 0, 0x07};
        port = host_port_prepare(0, &config);
        ASSERT_NE(port, nullptr);
        host_port_start(port, &stuck_ops, &config, char_ns);
    }
    void TearDown() override
    {
        device.queued = 0;
        line_close(0, 0);
    }
    void reopen()
    {
        host_port* p = host_port_prepare(0, &config);
        ASSERT_NE(p, nullptr);
        host_port_start(p, &stuck_ops, &config, char_ns);
    }

    // How long line_tx_busy reports busy from now on.
    std::chrono::duration<double> busy_time()
    {
        auto start = clock_type::now();
        while (line_tx_busy(0) == 1 && clock_type::now() - start < 10s) {
        }
        return clock_type::now() - start;
    }

    line_config config{};
    host_port* port = nullptr;
};

// Sends one byte, after which the device says it holds queued of them.
void send_and_hold(int32_t queued)
{
    device.queued = 0;
    ASSERT_EQ(line_putc(0, 'a'), 0);
    device.queued = queued;
}

TEST_F(HostPort, WaitForAnEmptyTransmitterEndsAfterTheQueueAndAMargin)
{
    send_and_hold(100);
    double queue_s = 102 * char_ns / 1e9;
    double waited = busy_time().count();
    EXPECT_GE(waited, queue_s + 1.0) << "the queue's time and a margin are given";
    EXPECT_LE(waited, queue_s + 2.5) << "then the transmitter counts as empty";
    EXPECT_EQ(line_tx_busy(0), 0) << "and stays so while nothing more is sent";

    send_and_hold(2000);
    EXPECT_EQ(line_tx_busy(0), 1) << "a byte sent starts the next wait afresh";
    waited = busy_time().count();
    EXPECT_GE(waited, 2000 * char_ns / 1e9 + 1.0) << "bounded by what is queued then";
    EXPECT_LE(waited, 2002 * char_ns / 1e9 + 2.5);
}

TEST_F(HostPort, CloseOfANeverEmptyDeviceIsBoundedToo)
{
    send_and_hold(100);
    auto start = clock_type::now();
    line_close(0, 0);
    double waited = std::chrono::duration<double>(clock_type::now() - start).count();
    EXPECT_TRUE(device.closed);
    EXPECT_LE(waited, 102 * char_ns / 1e9 + 2.5);
    reopen();
    send_and_hold(100);
    busy_time();
    start = clock_type::now();
    line_close(0, 0);
    EXPECT_LT(clock_type::now() - start, 200ms)
        << "a close after a wait that gave up does not wait again";
    reopen();
}

// How far from now the waits are told the sender is next needed.
int64_t service_in(host_port* p)
{
    return host_port_service_at(p) - host_clock_ns();
}

void sleep_past_take()
{
    auto until = clock_type::now() + std::chrono::nanoseconds(char_ns);
    while (clock_type::now() < until) {
    }
}

TEST_F(HostPort, AWaitForAReplyAfterTheLastByteDoesNotSpin)
{
    ASSERT_EQ(line_putc(0, 'a'), 0);
    int64_t first = service_in(port);
    EXPECT_GT(first, 0) << "a wait right after a byte ends at the next take";
    EXPECT_LE(first, char_ns / 2);
    sleep_past_take();
    EXPECT_LE(service_in(port), 0) << "the first wait once a byte can go ends at once";
    for (int i = 0; i < 3; ++i)
        EXPECT_GE(service_in(port), 900000) << "later ones do not end at once: no byte came";
    ASSERT_EQ(line_putc(0, 'b'), 0);
    sleep_past_take();
    EXPECT_LE(service_in(port), 0) << "the next byte starts afresh";
}

}  // namespace
