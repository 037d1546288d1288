// The protocol B server answers a DC1 however much came before it: blank
// tape that the driver handed over in one piece must not leave the request
// waiting in the receive ring while the line is quiet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

std::string hex_repeat(const char* byte, int times)
{
    std::string hex;
    for (int i = 0; i < times; ++i)
        hex += byte;
    return hex;
}

TEST(ProtocolBServerAnswer, Dc1AfterBlankTapeIsAnsweredWhileTheLineIsUp)
{
    struct row {
        const char* what;
        std::vector<std::string> steps;  // what the controller sends
    };
    const std::string blank = hex_repeat("00", 400);
    const row rows[] = {
        {"blank tape and the DC1 in one burst", {"--burst-hex", blank + "11"}},
        {"blank tape, the DC1 after a quiet while", {"--burst-hex", blank, "--delay", "1500", "--dc1"}},
        {"a paced leader, then the DC1", {"--send-hex", blank, "--dc1"}},
    };
    const std::string program = "%\nO0001\nN10G01X12.5\nM30\n%\n";
    for (const row& r : rows) {
        // A request answered by luck would not be answered three times.
        for (int attempt = 0; attempt < 3; ++attempt) {
            SCOPED_TRACE(std::string(r.what) + ", attempt " + std::to_string(attempt + 1));
            e2e::work_dir dir;
            dir.write("PROG.NC", program);
            std::vector<std::string> args = {"--speed", "38400", "--flow", "none",
                                             "--step-timeout", "20000", "--wait-open"};
            args.insert(args.end(), r.steps.begin(), r.steps.end());
            // The reply has begun: its first ten bytes have come while
            // korta still holds the line open. Then ncsim ends.
            for (const char* step : {"--wait-rx", "10", "--duration", "0"})
                args.push_back(step);
            e2e::ncsim sim;
            ASSERT_TRUE(sim.start(args)) << sim.error();
            e2e::korta k;
            ASSERT_TRUE(
                k.start(dir.path(), {"-b38400", "-s", "-n", "--line=" + sim.path(), "PROG.NC"}));
            auto summary = sim.wait_exit(60000);
            ASSERT_EQ(sim.exit_code(), 0) << "the request was not answered\n"
                                          << sim.error() << k.plain_screen();
            EXPECT_GE(std::stol(summary.count("rx_bytes") ? summary["rx_bytes"] : "0"), 10);
            EXPECT_TRUE(k.wait_screen("D1 CODE DEFINE", 5000)) << k.plain_screen();
            EXPECT_EQ(k.plain_screen().find("CODE DEFINE \nRECV"), std::string::npos)
                << "blank tape started no reception\n" << k.plain_screen();
            k.wait_exit(20000);
        }
    }
}

}  // namespace
