// How much processor time korta uses while it waits: for the line (the
// protocol B server waiting for the controller) and at the stop prompt.
// Goal: below 0.02 s over 10 s of waiting.
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "figure.h"
#include "wake_lateness.h"
#include "harness.h"

namespace {

const int wait_seconds = 10;

// Returns korta's processor seconds for one wait, or -1 when the run failed.
double measure(bool at_prompt)
{
    e2e::work_dir dir;
    e2e::ncsim sim;
    if (!sim.start({"--speed", "9600"}))
        return -1;
    e2e::korta k;
    if (!k.start(dir.path(), {"-s", "-b9600", "--line=" + sim.path()}) ||
        !k.wait_screen("PROTOCOL-B (SERVER)"))
        return -1;
    if (at_prompt) {
        k.type("\x18");
        if (!k.wait_screen("*** STOP ? ***"))
            return -1;
    }
    // Wait without reading korta's screen: it writes nothing meanwhile.
    sleep(wait_seconds);
    if (!at_prompt) {
        k.type("\x18");
        if (!k.wait_screen("*** STOP ? ***"))
            return -1;
    }
    k.type("y");
    if (k.wait_exit() != 2)
        return -1;
    sim.finish();
    return k.cpu_seconds();
}

}  // namespace

int main()
{
    wake_lateness::print();
    struct row {
        const char* what;
        bool at_prompt;
    };
    const row rows[] = {{"waiting for the line", false}, {"at the stop prompt", true}};
    bench_outcome outcome;
    for (const row& r : rows) {
        double cpu = measure(r.at_prompt);
        if (cpu < 0) {
            printf("idle %-22s run failed\n", r.what);
            outcome.failed = true;
            continue;
        }
        printf("idle %-22s %2d s: %.3f s processor time (goal < 0.02 s)\n", r.what,
               wait_seconds, cpu);
        outcome.goal(figure((std::string("idle ") + r.what + ", CPU per 10 s").c_str(), cpu, "s",
                            "<", 0.02));
    }
    return outcome.status();
}
