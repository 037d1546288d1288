// Protocol B send bench: korta sends a real program (the sample programs,
// concatenated; 1 MB at 38400 bps, 250 kB at 9600) in ISO 8N2 with DC-code
// flow to ncsim's tape reader, whose small buffer and pauses (as long as
// 230 characters take) stop korta again and again (more than a hundred
// times at 38400). Figures: the share
// of the line's character rate reached, the characters that still came after
// a DC3 (the most, and how many each stop found), korta's
// processor time against the transfer time, and whether the reader got
// every byte. "quick": 100 kB and 30 kB.
#include <stdio.h>

#include <string>

#include "figure.h"
#include "wake_lateness.h"
#include "harness.h"

namespace {

std::string sample_program(size_t size)
{
    std::string here = __FILE__;
    std::string data = here.substr(0, here.rfind('/')) + "/../tests/data/camotics/";
    std::string all;
    for (const char* name : {"genes-encoder.ngc", "tiny_cat_outline.ngc", "cameo.nc"})
        all += e2e::read_file(data + name);
    std::string program;
    while (program.size() < size && !all.empty())
        program += all;
    size_t end = program.rfind('\n', size - 1);
    return program.substr(0, end + 1);
}

std::string iso(const std::string& text)
{
    std::string out;
    for (unsigned char c : text)
        out += static_cast<char>(__builtin_popcount(c) % 2 ? c | 0x80 : c);
    return out;
}

// One send at speed, its goals and failures noted in outcome.
void send_at(long speed, size_t size, bool quick, bench_outcome& outcome)
{
    const std::string program = sample_program(size);
    if (program.empty()) {
        printf("protocol B: the sample programs (tests/data/camotics) are missing\n");
        outcome.failed = true;
        return;
    }
    const std::string s = std::to_string(speed);
    e2e::work_dir dir;
    dir.write("PROG.NC", program);
    e2e::ncsim sim;
    e2e::korta k;
    if (!sim.start({"--role",         "tape",
                    "--spin",
                    "--speed",        s,
                    "--format",       "8N2",
                    "--flow",         "dc",
                    "--code",         "iso",
                    "--buffer",       "256",
                    "--pause-every",  quick ? "900" : "8192",
                    "--pause-ms",     std::to_string(60 * 38400 / speed),
                    "--store",        dir.path() + "/raw.bin",
                    "--read-timeout", "600000",
                    "--wait-open",    "--read"}) ||
        !k.start(dir.path(), {"-b" + s, "-d", "-n", "--line=" + sim.path(), "PROG.NC"})) {
        printf("protocol B send: run failed to start\n");
        outcome.failed = true;
        return;
    }
    int code = k.wait_exit(1200000);
    auto summary = sim.wait_exit(30000);
    if (code != 0 || summary.empty()) {
        printf("protocol B send: korta ended with %d\n", code);
        outcome.failed = true;
        return;
    }
    const double transfer_s =
        (std::stod(summary["last_arrival_ns"]) - std::stod(summary["first_arrival_ns"])) / 1e9;
    const double rate = std::stod(summary["rx_rate_percent"]);
    // The reader's pauses hold the line by design (DC3 to DC1): the rate
    // that counts for korta is the one while it may send.
    const double stopped_s = std::stod(summary["stopped_ns"]) / 1e9;
    const double allowed_rate =
        transfer_s > stopped_s ? rate * transfer_s / (transfer_s - stopped_s) : rate;
    const long stops = std::stol(summary["dc3_sent"]);
    const long after = std::stol(summary["max_after_dc3"]);
    const double cpu_share = transfer_s > 0 ? 100.0 * k.cpu_seconds() / transfer_s : 0;
    const bool exact = dir.read("raw.bin") == iso(program);
    printf("protocol B send, %zu bytes ISO at %ld 8N2, DC flow:\n", program.size(), speed);
    printf("  effective rate   %.2f %% of the line's character rate over the whole transfer, "
           "%.2f %% while korta may send (goal >= 98; held %.2f s)\n",
           rate, allowed_rate, stopped_s);
    printf("  DC3 stops        %ld, at most %ld characters after one (goal <= 3)\n", stops, after);
    printf("  after DC3        characters:stops %s\n", summary["after_dc3_spread"].c_str());
    printf("  written after    korta wrote at most %s characters after a stop went out; "
           "characters:stops %s (%s let off for ncsim's own delay)\n",
           summary["max_written_after_dc3"].c_str(), summary["written_after_dc3_spread"].c_str(),
           summary["excused_after_dc3"].c_str());
    printf("  korta CPU        %.2f s in %.1f s of transfer = %.2f %%%s; its sleeps alone cost "
           "at least %.2f %% here\n",
           k.cpu_seconds(), transfer_s, cpu_share, speed == 38400 ? " (goal < 5)" : "",
           wake_lateness::sleeps_floor_percent(speed));
    printf("  reader overflow  %s, parity errors %s, every byte as sent: %s\n",
           summary["rx_overflow"].c_str(), summary["tape_parity_errors"].c_str(),
           exact ? "yes" : "NO");
    const std::string name = "protocol B send " + s;
    outcome.goal(figure((name + ", line rate while not held").c_str(), allowed_rate, "%", ">=", 98));
    outcome.goal(figure((name + ", most after a DC3").c_str(), static_cast<double>(after), "chars",
                        "<=", 3));
    if (speed == 38400)
        outcome.goal(figure((name + ", CPU of transfer").c_str(), cpu_share, "%", "<", 5));
    const bool whole = exact && summary["rx_overflow"] == "0";
    figure((name + ", every byte as sent").c_str(), whole ? 1 : 0, "yes", ">=", 1);
    outcome.failed = outcome.failed || !whole;
}

} // namespace

int main(int argc, char** argv)
{
    wake_lateness::print();
    const bool quick = argc > 1 && std::string(argv[1]) == "quick";
    bench_outcome outcome;
    send_at(38400, quick ? 100000 : 1048576, quick, outcome);
    send_at(9600, quick ? 30000 : 250000, quick, outcome);
    printf("%s\n", outcome.status() == 0 ? "all goals met" : "GOALS NOT MET");
    return outcome.status();
}
