// Protocol A throughput: a 1 MB program at 38400 bps 8N2 (250 kB at 9600) sent with -G
// (block size 4000), fetched from korta's server with GTD (-S -n, chunks of
// 1000) and delivered to korta's server with RTD (ncsim's blocks of 4000).
// Prints the effective data rate as a percentage of the line's character
// rate and korta's processor seconds, beside the figure the frames allow:
// a block of B bytes costs its DAT frame (B + 6 characters) and the 6 of
// the GTD that asks for the next. Goals: 97 % of what the frames allow,
// korta's processor under 5 % of the transfer time at 38400.
//
//   bench_protocol_a           the three transfers, side by side
//   bench_protocol_a quick     100 kB (25 kB at 9600)
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "figure.h"
#include "wake_lateness.h"
#include "harness.h"

namespace {

long speed = 38400;
double chars_per_second = speed / 11.0;  // 8N2: start, 8 data, 2 stop bits

std::string program(size_t bytes)
{
    std::string text = "%\nO1000\n";
    for (long i = 0; text.size() < bytes - 8; ++i)
        text += "N" + std::to_string(i % 10000) + " G01 X" + std::to_string(i % 997) + ".5 Y" +
                std::to_string(i % 113) + ".25 F300\n";
    text.resize(bytes - 8);
    text += "\nM30\n%\n";
    return text.substr(0, bytes);
}

struct run {
    run(const char* run_name, size_t block_size) : name(run_name), block(block_size) {}
    const char* name;
    size_t block;
    e2e::work_dir dir;
    e2e::ncsim sim;
    e2e::korta k;
    std::map<std::string, std::string> summary;
    bool server = false;
    std::string done_text;
    bool ok = false;
    double cpu = 0;
};

bool start(run& r, const std::vector<std::string>& sim_extra, std::vector<std::string> korta_args)
{
    mkdir((r.dir.path() + "/nc").c_str(), 0755);
    std::vector<std::string> args = {"--spin", "--speed", std::to_string(speed), "--format",
                                     "8N2", "--flow", "none", "--buffer", "16384", "--store-dir",
                                     r.dir.path() + "/nc", "--serve-dir", r.dir.path() + "/nc"};
    args.insert(args.end(), sim_extra.begin(), sim_extra.end());
    if (!r.sim.start(args)) {
        fprintf(stderr, "%s: ncsim: %s\n", r.name, r.sim.error().c_str());
        return false;
    }
    korta_args.push_back("-b" + std::to_string(speed));
    korta_args.push_back("--line=" + r.sim.path());
    return r.k.start(r.dir.path(), korta_args);
}

// Waits for every run to end (a server run once its last message shows).
void finish(std::vector<run*>& runs, int timeout_s)
{
    int64_t end = e2e::now_ns() + static_cast<int64_t>(timeout_s) * 1000000000;
    std::vector<bool> done(runs.size(), false);
    for (size_t left = runs.size(); left > 0 && e2e::now_ns() < end;) {
        for (size_t i = 0; i < runs.size(); ++i) {
            run& r = *runs[i];
            if (done[i])
                continue;
            if (r.server) {
                if (!r.k.wait_screen(r.done_text, 200))
                    continue;
                usleep(700 * 1000);
                r.k.type("\x18");
                r.k.wait_screen("*** STOP ? ***");
                r.k.type("y");
                r.ok = r.k.wait_exit(5000) == 2;
            } else {
                if (!r.k.wait_screen("END OF KRT", 200))
                    continue;
                r.ok = r.k.wait_exit(5000) == 0;
            }
            r.cpu = r.k.cpu_seconds();
            r.summary = r.sim.finish();
            done[i] = true;
            --left;
        }
    }
}

long first_number(const std::string& list)
{
    return list.empty() ? -1 : std::stol(list.substr(0, list.find(' ')));
}

// Prints one run's figures, its goals and failure noted in outcome.
void report(const run& r, size_t bytes, long ms, bool data_ok, bench_outcome& outcome)
{
    double theory = 100.0 * static_cast<double>(r.block) / static_cast<double>(r.block + 12);
    const std::string name = std::string("protocol A ") + std::to_string(speed) + " " + r.name;
    if (!r.ok || ms <= 0 || !data_ok) {
        printf("%-22s run failed (ok=%d, %ld ms, data %s)\n", r.name, r.ok, ms, data_ok ? "ok" : "WRONG");
        figure((name + ", of what frames allow").c_str(), 0, "%", ">=", 97);
        outcome.failed = true;
        return;
    }
    double rate = static_cast<double>(bytes) / (static_cast<double>(ms) / 1000.0);
    double percent = 100.0 * rate / chars_per_second;
    double cpu_share = 100.0 * r.cpu / (ms / 1000.0);
    printf("%-22s %zu bytes in %.1f s: %.2f %% of the character rate (frames allow %.2f %% with "
           "blocks of %zu), korta %.2f CPU s (%.2f %%; a sender's sleeps alone cost at least "
           "%.2f %% here)\n",
           r.name, bytes, ms / 1000.0, percent, theory, r.block, r.cpu, cpu_share,
           wake_lateness::sleeps_floor_percent(speed));
    outcome.goal(figure((name + ", of what frames allow").c_str(), 100.0 * percent / theory, "%",
                        ">=", 97));
    if (speed == 38400)
        outcome.goal(figure((name + ", CPU of transfer").c_str(), cpu_share, "%", "<", 5));
}


// The three transfers at one speed, their goals and failures noted in outcome.
void transfers_at(long bits, size_t bytes, bench_outcome& outcome)
{
    speed = bits;
    chars_per_second = speed / 11.0;
    const std::string text = program(bytes);

    run send{"-G send", 4000};
    send.dir.write("BIG.NC", text);
    run serve{"-S serving GTD", 1000};
    serve.dir.write("BIG.NC", text);
    serve.server = true;
    serve.done_text = "SEND(A) NO_SUB MODE END BIG.NC";
    run take{"-S receiving RTD", 4000};
    take.dir.write("nc/BIG.NC", "");
    take.server = true;
    take.done_text = "RECV(A) END BIG.NC";

    bool started = start(send, {"--role", "proto-a-peer"}, {"-G", "BIG.NC"}) &&
                   start(serve, {"--role", "proto-a-host", "--step-timeout", "60000", "--gtd", "BIG.NC"},
                         {"-S", "-n"});
    mkdir((take.dir.path() + "/nc").c_str(), 0755);
    take.dir.write("nc/BIG.NC", text);
    started = started && start(take, {"--role", "proto-a-host", "--step-timeout", "60000", "--block",
                                      "4000", "--rtd", "BIG.NC"},
                               {"-S"});
    if (!started) {
        fprintf(stderr, "cannot start the runs\n");
        outcome.failed = true;
        return;
    }
    std::vector<run*> runs = {&send, &serve, &take};
    const int timeout_s = static_cast<int>(bytes / chars_per_second * 1.5) + 60;
    finish(runs, timeout_s);

    std::string with_crlf;
    for (char c : text) {
        if (c == '\n')
            with_crlf += '\r';
        with_crlf += c;
    }
    printf("protocol A, %zu-byte program, %ld bps 8N2 (%.1f characters a second)\n", bytes, speed,
           chars_per_second);
    report(send, bytes, first_number(send.summary["pa_file_ms"]),
           e2e::read_file(send.dir.path() + "/nc/BIG.NC") == text, outcome);
    report(serve, bytes, first_number(serve.summary["pa_step_ms"]),
           e2e::read_file(serve.dir.path() + "/nc/BIG.NC") == text, outcome);
    report(take, bytes, first_number(take.summary["pa_step_ms"]),
           take.dir.read("BIG.NC") == with_crlf, outcome);
}

}  // namespace

int main(int argc, char** argv)
{
    wake_lateness::print();
    const bool quick = argc > 1 && std::string(argv[1]) == "quick";
    bench_outcome outcome;
    transfers_at(38400, quick ? 100 * 1000 : 1024 * 1024, outcome);
    transfers_at(9600, quick ? 25 * 1000 : 256 * 1024, outcome);
    return outcome.status();
}
