// The host line's transmit pacing against ncsim's model of a real line:
// a long stream must keep the line busy (at least 98 % of its character
// rate), and after a DC3 of the controller never more than three characters
// may arrive (how many each stop found is printed beside).
#include <stdio.h>

#include <string>

#include "frame/run_config.h"
#include "figure.h"
#include "wake_lateness.h"
#include "harness.h"
#include "line/line.h"

namespace {

const uint8_t format_8n2 = 0x07;

struct figures {
    bool ok = false;
    std::map<std::string, std::string> summary;
    long bytes = 0;
    double seconds = 0;
};

// Sends bytes through line_putc as a tight sender would, then waits for the
// transmitter to empty.
bool tracing = false;

figures stream(std::vector<std::string> sim_args, long speed, int16_t flow, long bytes)
{
    figures f;
    e2e::ncsim sim;
    if (tracing)
        sim_args.push_back("--trace");
    if (!sim.start(sim_args)) {
        fprintf(stderr, "ncsim: %s\n", sim.error().c_str());
        return f;
    }
    line_host_set_device(sim.path().c_str());
    line_config config{1, static_cast<int32_t>(speed), 4096, flow, format_8n2};
    if (line_open_host(0, &config) != 0)
        return f;
    int64_t start = e2e::now_ns();
    for (long i = 0; i < bytes; ++i) {
        uint8_t b = static_cast<uint8_t>('0' + i % 64);
        while (line_putc(0, b) != 0) {
        }
    }
    while (line_tx_busy(0) == 1) {
    }
    f.seconds = static_cast<double>(e2e::now_ns() - start) / 1e9;
    line_close(0, 0);
    f.summary = sim.finish();
    if (tracing)
        fputs(sim.error().c_str(), stderr);
    f.bytes = bytes;
    f.ok = !f.summary.empty() && std::stol(f.summary["rx_bytes"]) == bytes;
    if (!f.ok) {
        fprintf(stderr, "ncsim received %s of %ld bytes\n", f.summary["rx_bytes"].c_str(), bytes);
        for (auto& kv : f.summary)
            fprintf(stderr, "  %s=%s\n", kv.first.c_str(), kv.second.c_str());
    }
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    wake_lateness::print();
    // A shorter run for a quick look: bench_line_pacing quick
    // "trace": ncsim's byte trace on standard error.
    const bool quick = argc > 1 && std::string(argv[1]) == "quick";
    tracing = argc > 2 && std::string(argv[2]) == "trace";
    const long stream_bytes = quick ? 20 * 1024 : 100 * 1024;
    bench_outcome outcome;
    for (long speed : {9600L, 38400L}) {
        const std::string s = std::to_string(speed);
        figures rate = stream({"--speed", s, "--format", "8N2", "--flow", "none", "--spin"}, speed, 0,
                              stream_bytes);
        if (!rate.ok) {
            printf("pacing %5ld 8N2: run failed\n", speed);
            outcome.failed = true;
            continue;
        }
        double percent = std::stod(rate.summary["rx_rate_percent"]);
        printf("pacing %5ld 8N2: %ld bytes in %.1f s, %.2f %% of the line's character rate "
               "(target >= 98 %%), at most %s characters ahead of the line %s\n",
               speed, rate.bytes, rate.seconds, percent, rate.summary["max_ahead"].c_str(),
               percent >= 98.0 ? "ok" : "LOW");
        outcome.goal(figure(("line pacing " + s + ", line rate").c_str(), percent, "%", ">=", 98));

        // The controller takes its buffer at half the line's rate, so it
        // stops korta again and again.
        const long drain = speed / 11 / 2;
        figures stops = stream({"--speed", s, "--format", "8N2", "--spin", "--flow", "dc", "--buffer", "64",
                                "--high", "48", "--low", "16", "--drain-cps",
                                std::to_string(drain)},
                               speed, 1, quick ? 3000 : 8000);
        if (!stops.ok) {
            printf("dc3    %5ld 8N2: run failed\n", speed);
            outcome.failed = true;
            continue;
        }
        long after = std::stol(stops.summary["max_after_dc3"]);
        printf("dc3    %5ld 8N2: %s stops, at most %ld characters arrived after a DC3 "
               "(goal <= 3) %s; characters:stops %s\n",
               speed, stops.summary["dc3_sent"].c_str(), after, after <= 3 ? "ok" : "OVER",
               stops.summary["after_dc3_spread"].c_str());
        // Beside what arrived, what korta itself wrote once the stop had gone
        // out (ncsim's own late reads do not count in it).
        printf("       %5ld 8N2: korta wrote at most %s characters after a stop went out; "
               "characters:stops %s (%s let off for ncsim's own delay)\n",
               speed, stops.summary["max_written_after_dc3"].c_str(),
               stops.summary["written_after_dc3_spread"].c_str(),
               stops.summary["excused_after_dc3"].c_str());
        outcome.goal(figure(("line pacing " + s + ", most after a DC3").c_str(),
                            static_cast<double>(after), "chars", "<=", 3));
    }
    return outcome.status();
}
