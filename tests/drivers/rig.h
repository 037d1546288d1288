// Helpers for the driver tests: configurations, recorded port accesses
// written as lists, and a fixture that starts every test on a fresh
// simulated machine with the fake host.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "fake_platform.h"
#include "frame/run_config.h"
#include "line/line.h"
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
