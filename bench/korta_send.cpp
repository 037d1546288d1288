// korta itself sending a long part program through its whole path (tape
// writer, line_write, the console poll between refusals) to ncsim: the share
// of the line's character rate it reaches and its processor time.
#include <stdio.h>

#include <string>

#include "figure.h"
#include "wake_lateness.h"
#include "harness.h"

// Sends the same generated program once per speed, with a new directory, ncsim and korta each
// time. A run that fails is noted in outcome and the loop moves on to the next speed, so the exit
// status is 2 even if the other speed meets its goals.
int main(int argc, char** argv)
{
    wake_lateness::print();
    const bool quick = argc > 1 && std::string(argv[1]) == "quick";
    const long lines = quick ? 2000 : 10000;
    std::string program = "%\n";
    // The block number stays within four digits and X starts over after 976: i = 1234 gives
    // "N1234G01X257.5".
    for (long i = 0; i < lines; ++i)
        program += "N" + std::to_string(i % 10000) + "G01X" + std::to_string(i % 977) + ".5\n";
    program += "M30\n%\n";
    bench_outcome outcome;
    for (long speed : {9600L, 38400L}) {
        e2e::work_dir dir;
        dir.write("O1000", program);
        e2e::ncsim sim;
        e2e::korta k;
        const std::string s = std::to_string(speed);
        // ncsim has to start first, since korta's --line takes sim.path(); the || leaves korta
        // unstarted when ncsim fails.
        if (!sim.start({"--speed", s, "--format", "8N2", "--spin"}) ||
            !k.start(dir.path(), {"-b" + s, "-a", "-n", "--line=" + sim.path(), "O1000"})) {
            printf("send   %5ld 8N2: run failed\n", speed);
            outcome.failed = true;
            continue;
        }
        int code = k.wait_exit(600000);
        auto summary = sim.finish();
        // An empty summary must be caught here, because std::stod below throws on the empty string
        // a missing key yields.
        if (code != 0 || summary.empty()) {
            printf("send   %5ld 8N2: korta ended with %d\n", speed, code);
            outcome.failed = true;
            continue;
        }
        double percent = std::stod(summary["rx_rate_percent"]);
        const double transfer_s =
            (std::stod(summary["last_arrival_ns"]) - std::stod(summary["first_arrival_ns"])) / 1e9;
        // The share is taken over first to last arrival, not korta's whole run: 3 s of processor
        // time in a 150 s transfer is 2 %. A zero span gives 0 instead of a division by zero.
        const double cpu_share = transfer_s > 0 ? 100.0 * k.cpu_seconds() / transfer_s : 0;
        printf("send   %5ld 8N2: korta sent %s bytes at %.2f %% of the line's character rate, "
               "%.2f s processor time (%.2f %% of the transfer; its sleeps alone cost at least "
               "%.2f %% here)\n",
               speed, summary["rx_bytes"].c_str(), percent, k.cpu_seconds(), cpu_share,
               wake_lateness::sleeps_floor_percent(speed));
        outcome.goal(figure(("korta send " + s + ", line rate").c_str(), percent, "%", ">=", 98));
        // At 9600 the processor share is only printed, not judged.
        if (speed == 38400)
            outcome.goal(
                figure(("korta send " + s + ", CPU of transfer").c_str(), cpu_share, "%", "<", 5));
    }
    return outcome.status();
}
