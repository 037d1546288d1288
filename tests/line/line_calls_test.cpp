// What a long send asks of the device: on a USB adapter every ioctl is a
// round trip, so the modem lines and the transmitter's state are read when
// a rule needs them, at most once per eight characters. Some rules look
// after a time (CTS every sixteen characters' time): a send that a loaded
// machine slows down has more of them, so the bound counts the characters
// sent or the characters' time the run took, whichever is more. korta runs
// on a pseudo-terminal under a shim (line_calls_shim.cpp) that gives the
// line modem lines and counts every ioctl on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <sys/ioctl.h>

#include "harness.h"

namespace {

std::map<unsigned long, long> read_counts(const std::string& path)
{
    std::map<unsigned long, long> counts;
    std::ifstream in(path);
    std::string request;
    long n = 0;
    while (in >> request >> n)
        counts[std::stoul(request, nullptr, 16)] = n;
    return counts;
}

TEST(LineCalls, ALongSendReadsTheModemLinesOnlyNowAndThen)
{
    struct row {
        const char* what;
        std::vector<std::string> sim;    // ncsim's line
        std::vector<std::string> korta;  // korta's send
    };
    const row rows[] = {
        {"DC-code flow", {"--flow", "dc"}, {"-d"}},
        {"no DC codes: CTS alone holds the send", {"--flow", "none"}, {}},
    };
    std::string program = "%\n";
    for (int i = 0; program.size() < 20000; ++i)
        program += "N" + std::to_string(i) + "G01X" + std::to_string(i % 977) + ".5\n";
    program += "M30\n%\n";
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        e2e::work_dir dir;
        dir.write("PROG.NC", program);
        e2e::ncsim sim;
        std::vector<std::string> sim_args = {"--speed", "38400", "--format", "8N2"};
        sim_args.insert(sim_args.end(), r.sim.begin(), r.sim.end());
        ASSERT_TRUE(sim.start(sim_args)) << sim.error();
        e2e::korta k;
        std::vector<std::string> args = {"-b38400", "-n", "--line=" + sim.path()};
        args.insert(args.end(), r.korta.begin(), r.korta.end());
        args.push_back("PROG.NC");
        const std::string counts_path = dir.path() + "/calls.txt";
        const int64_t started_ns = e2e::now_ns();
        ASSERT_TRUE(k.start(dir.path(), args,
                            {std::string("LD_PRELOAD=") + KORTA_LINE_CALLS_SHIM,
                             "KORTA_SHIM_DEVICE=" + sim.path(), "KORTA_SHIM_COUNTS=" + counts_path}));
        ASSERT_EQ(k.wait_exit(120000), 0) << k.plain_screen();
        auto summary = sim.finish();
        const long sent = std::stol(summary["rx_bytes"]);
        ASSERT_GE(sent, static_cast<long>(program.size()));
        const double char_ns = 11 * 1e9 / 38400;  // 8N2
        const long run_chars =
            static_cast<long>(static_cast<double>(k.exit_ns() - started_ns) / char_ns);
        const long characters = std::max(sent, run_chars);
        auto counts = read_counts(counts_path);
        ASSERT_GE(counts[TIOCMBIS], 1) << "the shim gave the line its modem lines";
        ASSERT_GE(counts[TIOCMGET], 1) << "and korta read them";
        long per_character = 0;
        for (unsigned long request : {TIOCMGET, TIOCOUTQ, TIOCSERGETLSR, TIOCGICOUNT, FIONREAD})
            per_character += counts[request];
        const std::string over = " for " + std::to_string(sent) + " characters in " +
                                 std::to_string(run_chars) + " characters' time";
        EXPECT_LE(counts[TIOCMGET], characters / 8) << "modem-line reads" << over;
        EXPECT_LE(per_character, characters / 8) << "ioctls of the send" << over;
    }
}

}  // namespace
