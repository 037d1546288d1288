// One protocol B send of a real part program through each simulated PC, to a
// modelled controller that starts the machine with DC1, takes the bytes
// into a small buffer it empties at its own pace and stops and releases
// the machine with DC3/DC1 at its own levels. The bytes it receives must
// be those the scripted host line records for the same send, and the ISO
// encoding of the program.
#include "rig.h"
#include "script_line.h"
#include "tape/protocol_b.h"
#include "temp_dir.h"

#include <fstream>
#include <sstream>

namespace {

const char program_name[] = "GENES.NGC";

// A real part program from the sample data: hand-written LinuxCNC code
// with comments and lines up to 149 characters.
std::string part_program()
{
    std::ifstream f(fake::test_data_dir() + "/camotics/genes-encoder.ngc", std::ios::binary);
    std::ostringstream text;
    text << f.rdbuf();
    return text.str();
}

// The ISO tape code: ASCII with the even-parity bit.
std::vector<uint8_t> iso(const std::string& text)
{
    std::vector<uint8_t> out;
    for (unsigned char c : text) {
        int ones = 0;
        for (int b = 0; b < 7; ++b)
            ones += (c >> b) & 1;
        out.push_back(static_cast<uint8_t>(c | (ones % 2 ? 0x80 : 0)));
    }
    return out;
}

struct controller : sim::far_end {
    explicit controller(sim::serial& port) : line(port) {}

    void on_byte(uint8_t byte) override
    {
        tape.push_back(byte);
        ++buffered;
        if (buffered > most_buffered)
            most_buffered = buffered;
        if (!stopped && buffered >= stop_level) {
            stopped = true;
            ++stops;
            line.receive(0x13);
        }
    }
    void on_tick() override
    {
        ++ticks;
        if (ticks == start_after)
            line.receive(0x11);
        if (buffered > 0 && ticks % ticks_per_byte == 0) {
            --buffered;
            if (stopped && buffered <= resume_level) {
                stopped = false;
                line.receive(0x11);
            }
        }
    }

    sim::serial& line;
    std::vector<uint8_t> tape;
    int buffered = 0, most_buffered = 0, stops = 0;
    bool stopped = false;
    uint32_t ticks = 0;
    const uint32_t start_after = 200, ticks_per_byte = 9;
    const int stop_level = 48, resume_level = 8;
};

struct driver_case {
    const char* name;
    sim::family kind;
    int16_t (*open)(int16_t, line_config*);
    uint8_t format;
};

void PrintTo(const driver_case& d, std::ostream* os) { *os << d.name; }

class protocol_run : public sim_test, public ::testing::WithParamInterface<driver_case> {
protected:
    void SetUp() override
    {
        start(GetParam().kind);
        run_config.tape_code = TAPE_ISO;
        dir.write(program_name, part_program());
    }
    fake::temp_dir dir;
};

// The same send over the scripted host line.
std::vector<uint8_t> host_line_send()
{
    script::reset();
    EXPECT_EQ(send_whole_file(program_name), 0);
    return script::line().tx;
}

TEST_P(protocol_run, send_reaches_the_controller_as_over_the_host_line)
{
    std::vector<uint8_t> expected = host_line_send();
    ASSERT_GT(part_program().size(), 10000u);
    ASSERT_EQ(expected, iso(part_program()));

    controller nc(sim::line(0));
    sim::line(0).peer = &nc;
    fake::on_poll([] { sim::advance(1); });
    line_config cfg = rig::config(1, 9600, 1, GetParam().format);
    ASSERT_EQ(GetParam().open(0, &cfg), 0);
    ASSERT_EQ(send_whole_file(program_name), 0);
    while (line_tx_busy(0))
        sim::advance(1);
    line_close(0, 0);
    fake::on_poll(nullptr);
    sim::line(0).peer = nullptr;

    EXPECT_EQ(nc.tape, expected);
    EXPECT_GT(nc.stops, 3);                              // the controller held it back
    EXPECT_LE(nc.most_buffered, nc.stop_level + 2);      // and the machine obeyed at once
    EXPECT_EQ(sim::line(0).tx_overwritten, 0u);
    EXPECT_EQ(sim::stray_interrupts(), 0u);
    EXPECT_GT(sim::interrupts_served(), 2u * nc.stops);  // every DC3 and DC1 came in
}

const driver_case drivers[] = {
    {"pc98", sim::family::pc98, line_open_pc98, 0x4E},  // 8251A: x16 clock, 8 bits, 1 stop bit
    {"ibm", sim::family::ibm, line_open_ibm, 0x03},     // 8250: 8 bits, 1 stop bit
};

INSTANTIATE_TEST_SUITE_P(drivers, protocol_run, ::testing::ValuesIn(drivers),
                         [](const ::testing::TestParamInfo<driver_case>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
