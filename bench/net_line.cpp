// korta sending over the network line: a program in ISO with DC flow to
// ncsim's tape reader, whose small buffer and pauses stop korta again and
// again, over a local pseudo-terminal and through ser2net on the loopback
// address over RFC 2217 and raw TCP, at 9600 and 38400 bit/s. Figures: the
// share of the line's character rate while korta may send, and the
// characters that still came after a DC3 (the most, and how many each stop
// found), beside the same over the local line. The network figures are
// shown, not judged; every byte must arrive as sent. "quick": shorter
// programs.
#include <stdio.h>

#include <string>

#include "figure.h"
#include "harness.h"
#include "net_harness.h"
#include "wake_lateness.h"

namespace {

std::string program_of(size_t size)
{
    std::string here = __FILE__;
    std::string all = e2e::read_file(here.substr(0, here.rfind('/')) +
                                     "/../tests/data/camotics/genes-encoder.ngc");
    std::string program;
    while (program.size() < size && !all.empty())
        program += all;
    return program.substr(0, program.rfind('\n', size - 1) + 1);
}

std::string iso(const std::string& text)
{
    std::string out;
    for (unsigned char c : text)
        out += static_cast<char>(__builtin_popcount(c) % 2 ? c | 0x80 : c);
    return out;
}

enum class line_kind { local, rfc2217, raw_tcp };

void send_over(line_kind kind, long speed, size_t size, bench_outcome& outcome)
{
    const char* const names[] = {"local pty", "ser2net RFC 2217", "ser2net raw TCP"};
    const char* name = names[static_cast<int>(kind)];
    const std::string s = std::to_string(speed);
    const std::string program = program_of(size);
    e2e::work_dir dir;
    dir.write("PROG.NC", program);
    e2e::ncsim sim;
    net::ser2net server;
    e2e::korta k;
    if (!sim.start({"--role", "tape", "--speed", s, "--format", "8N2", "--flow", "dc", "--code",
                    "iso", "--buffer", "256", "--pause-every", "2048", "--pause-ms",
                    std::to_string(60 * 38400 / speed), "--store", dir.path() + "/raw.bin",
                    "--read-timeout", "600000", "--wait-open", "--spin", "--read"})) {
        printf("%-18s %5ld: ncsim did not start\n", name, speed);
        outcome.failed = true;
        return;
    }
    std::string line = sim.path();
    if (kind != line_kind::local) {
        if (!server.start(kind == line_kind::rfc2217, sim.path(), s + "n82")) {
            printf("%-18s %5ld: %s\n", name, speed, server.error().c_str());
            outcome.failed = true;
            return;
        }
        line = server.line();
    }
    if (!k.start(dir.path(), {"-b" + s, "-d", "-n", "--line=" + line, "PROG.NC"})) {
        outcome.failed = true;
        return;
    }
    const int code = k.wait_exit(900000);
    auto summary = sim.wait_exit(30000);
    const bool exact = dir.read("raw.bin") == iso(program);
    if (code != 0 || summary.empty() || !exact) {
        printf("%-18s %5ld: korta ended with %d, every byte as sent: %s\n", name, speed, code,
               exact ? "yes" : "NO");
        outcome.failed = true;
        return;
    }
    const double transfer_s =
        (std::stod(summary["last_arrival_ns"]) - std::stod(summary["first_arrival_ns"])) / 1e9;
    const double stopped_s = std::stod(summary["stopped_ns"]) / 1e9;
    const double rate = std::stod(summary["rx_rate_percent"]);
    const double allowed =
        transfer_s > stopped_s ? rate * transfer_s / (transfer_s - stopped_s) : rate;
    const long after = std::stol(summary["max_after_dc3"]);
    printf("%-18s %5ld: %zu bytes, %.2f %% of the line rate while not held, %s stops, "
           "at most %ld after a DC3; characters:stops %s\n",
           name, speed, program.size(), allowed, summary["dc3_sent"].c_str(), after,
           summary["after_dc3_spread"].c_str());
    // A network line learns of a DC3 a round trip late and sets no goal of
    // its own; the local line beside it keeps the promise of three.
    if (kind == line_kind::local)
        outcome.goal(figure(("net bench's local pty " + s + ", most after a DC3").c_str(),
                            static_cast<double>(after), "chars", "<=", 3));
}

}  // namespace

int main(int argc, char** argv)
{
    wake_lateness::print();
    const bool quick = argc > 1 && std::string(argv[1]) == "quick";
    bench_outcome outcome;
    if (net::ser2net_path().empty()) {
        printf("net line: ser2net is not installed (scripts/setup-packages installs it)\n");
        return 2;
    }
    for (long speed : {9600L, 38400L}) {
        const size_t size = speed == 9600 ? (quick ? 6000 : 20000) : (quick ? 20000 : 80000);
        for (line_kind kind : {line_kind::local, line_kind::rfc2217, line_kind::raw_tcp})
            send_over(kind, speed, size, outcome);
    }
    printf("%s\n", outcome.status() == 0 ? "all goals met" : "GOALS NOT MET");
    return outcome.status();
}
