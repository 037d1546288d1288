// Helpers for the driver tests: configurations, recorded port accesses
// written as lists, received bytes with line errors, checks in a process of
// their own, a fixture that starts every test on a fresh simulated machine
// with the fake host, and one for a driver that closes what a test left open.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <vector>

#include "fake_platform.h"
#include "frame/run_config.h"
#include "line/line.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"

namespace rig {

inline line_config config(int16_t direction, int32_t speed, int16_t flow, uint8_t format = 0x4E,
                          uint16_t ring_size = 4096)
{
    line_config c{};
    c.direction = direction;
    c.speed = speed;
    c.ring_size = ring_size;
    c.flow = flow;
    c.format = format;
    return c;
}

inline sim::access out(uint16_t port, uint16_t value) { return {'o', port, value}; }
inline sim::access in(uint16_t port, uint16_t value) { return {'i', port, value}; }

// A list of accesses built in order; delay() appends the three reads of
// port 0x5F that follow the PC-98 driver's set-up writes.
struct sequence {
    std::vector<sim::access> items;
    sequence& add(std::initializer_list<sim::access> list)
    {
        items.insert(items.end(), list);
        return *this;
    }
    sequence& delay()
    {
        for (int i = 0; i < 3; ++i)
            items.push_back(in(0x5F, 0xFF));
        return *this;
    }
    sequence& out_delayed(uint16_t port, uint8_t value)
    {
        items.push_back(out(port, value));
        return delay();
    }
};

// The recorded accesses from index `from` on.
inline std::vector<sim::access> accesses_from(size_t from)
{
    const auto& all = sim::accesses();
    return std::vector<sim::access>(all.begin() + static_cast<long>(from), all.end());
}

// The writes to one port, in order.
inline std::vector<uint16_t> writes_to(uint16_t port)
{
    std::vector<uint16_t> values;
    for (const sim::access& a : sim::writes())
        if (a.port == port)
            values.push_back(a.value);
    return values;
}

// A byte received with a line error: flagged by the chip, or an overrun of
// two bytes arriving while interrupts are off.
struct line_error {
    uint8_t errors;  // the chip's flags, sim::RX_*
    bool overrun;
    int16_t status;  // what line_status reports after it
};

inline const line_error line_errors[] = {{sim::RX_PARITY, false, LINE_PARITY},
                                         {0, true, LINE_OVERRUN},
                                         {sim::RX_FRAMING, false, LINE_FRAMING}};

// Lets byte arrive on channel 0 with the error; an overrun puts 'a' ahead
// of it.
inline void receive_with(const line_error& e, uint8_t byte)
{
    if (e.overrun) {
        uint16_t flags = plat_irq_save_disable();
        sim::line(0).receive('a');
        sim::line(0).receive(byte);
        plat_irq_restore(flags);
    } else {
        sim::line(0).receive(byte, e.errors);
    }
}

// Expects check to hold when run in a child process: for what lives for the
// whole run, such as the last speed a driver set.
inline void holds_in_a_fresh_process(const std::function<bool()>& check)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(check() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace rig

inline void PrintTo(const sim::access& a, std::ostream* os)
{
    *os << a.kind << " 0x" << std::hex << a.port << "=0x" << a.value << std::dec;
}

namespace sim {
inline void PrintTo(const access& a, std::ostream* os) { ::PrintTo(a, os); }
}  // namespace sim

// Every driver test starts here: fake host, machine of the given family.
class sim_test : public ::testing::Test {
protected:
    void start(sim::family kind)
    {
        fake::reset();
        run_config_reset();
        sim::reset(kind);
    }
};

// A driver's tests: a fresh machine of its family, and open and close that
// keep account so that TearDown closes every channel a test left open.
template <sim::family Kind, int16_t (*Open)(int16_t, line_config*), int16_t Channels>
class driver_test : public sim_test {
protected:
    void SetUp() override { start(Kind); }
    void TearDown() override
    {
        for (int16_t ch = 0; ch < Channels; ++ch)
            if (opened[ch])
                line_close(ch, 0);
    }
    int16_t open(int16_t channel, line_config c)
    {
        cfg = c;
        int16_t r = Open(channel, &cfg);
        if (r == 0)
            opened[channel] = true;
        return r;
    }
    void close(int16_t channel, int16_t keep_dtr)
    {
        line_close(channel, keep_dtr);
        opened[channel] = false;
    }
    line_config cfg{};
    bool opened[Channels] = {};
};
