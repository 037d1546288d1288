// Protocol B receive bench: ncsim punches 10 MB in ISO as fast as the
// pseudo-terminal takes the bytes; korta -r -b38400 stores them. The same
// tape is read by cat from the same kind of pseudo-terminal into a file,
// the two taking turns. Figures: MB/s and processor seconds per MB side by
// side, and whether anything was lost.
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "figure.h"
#include "wake_lateness.h"
#include "harness.h"

namespace {

std::string sample_text(size_t size)
{
    std::string here = __FILE__;
    std::string data = here.substr(0, here.rfind('/')) + "/../tests/data/camotics/";
    std::string all =
        e2e::read_file(data + "cameo.nc") + e2e::read_file(data + "tiny_cat_outline.ngc");
    std::string text;
    while (text.size() < size && !all.empty())
        text += all;
    std::string out;
    size_t end = text.rfind('\n', size - 1);
    for (char c : text.substr(0, end + 1))
        if (c != '%')
            out += c;
    return out;
}

std::string with_crlf(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// How long ncsim took to punch the tape; 0 when it did not end well.
double punch_seconds(const e2e::ncsim& sim, const std::map<std::string, std::string>& summary)
{
    auto it = summary.find("tape_punch_ms");
    if (sim.exit_code() != 0 || it == summary.end())
        return 0;
    return std::stod(it->second) / 1000.0;
}

struct figures {
    double seconds = 0, cpu = 0;
    bool whole = false;
};

void print(const char* who, const figures& f, size_t bytes)
{
    double mb = bytes / 1e6;
    printf("  %-6s %7.2f MB/s  %6.3f CPU s/MB  nothing lost: %s\n", who,
           f.seconds > 0 ? mb / f.seconds : 0, f.cpu / mb, f.whole ? "yes" : "NO");
}

// cat on the slave in raw mode, as a reader that does nothing but store.
figures run_cat(const std::string& dir, const std::string& tape_path, const std::string& want)
{
    figures f;
    e2e::ncsim sim;
    // stty's settings count as the reader's open; cat, which has no end of
    // its own, gets two seconds to take the rest before the line goes.
    if (!sim.start({"--role", "tape", "--speed", "38400", "--flow", "none", "--code", "iso",
                    "--unpaced", "--wait-open", "--punch", tape_path, "--delay", "2000"}))
        return f;
    const std::string out = dir + "/cat.out";
    pid_t pid = fork();
    if (pid == 0) {
        std::string cmd = "stty raw -echo < " + sim.path() + " && exec cat " + sim.path() + " > " +
                          out + " 2>/dev/null";
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    auto summary = sim.wait_exit(600000);
    kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    f.seconds = punch_seconds(sim, summary);
    f.cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
            (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    f.whole = f.seconds > 0 && e2e::read_file(out) == want;
    return f;
}

// Says how a korta run fell short, so that a loss can be traced.
void print_loss(int code, int sim_code, const std::string& stored, const std::string& want,
                const std::string& screen)
{
    size_t at = 0;
    while (at < stored.size() && at < want.size() && stored[at] == want[at])
        ++at;
    printf("  korta run not whole: exit %d (ncsim %d), stored %zu of %zu bytes, first difference "
           "at %zu\n",
           code, sim_code, stored.size(), want.size(), at);
    const size_t tail = screen.size() > 300 ? screen.size() - 300 : 0;
    printf("  its screen ends: %s\n", screen.substr(tail).c_str());
}

// korta -r storing the punched tape; whole when it stored exactly the
// program, from its first "%" to its stop code.
figures run_korta(e2e::work_dir& dir, const std::string& tape_path, const std::string& text)
{
    figures f;
    e2e::ncsim sim;
    e2e::korta k;
    // The tape starts once korta has the line open and the line stays up
    // until korta has closed it: a slow start or end of korta's cannot cut
    // the tape, as a fixed delay could on a busy machine.
    unlink((dir.path() + "/RECV.NC").c_str());
    if (!sim.start({"--role", "tape", "--speed", "38400", "--flow", "none", "--code", "iso",
                    "--unpaced", "--wait-open", "--punch", tape_path, "--wait-closed"}) ||
        !k.start(dir.path(), {"-b38400", "-r", "--line=" + sim.path(), "RECV.NC"}))
        return f;
    auto summary = sim.wait_exit(600000);
    int code = k.wait_exit(60000);
    f.seconds = punch_seconds(sim, summary);
    f.cpu = k.cpu_seconds();
    const std::string stored = dir.read("RECV.NC");
    const std::string want = with_crlf("%\n" + text) + "%";
    f.whole = f.seconds > 0 && code == 0 && stored == want;
    if (!f.whole)
        print_loss(code, sim.exit_code(), stored, want, k.plain_screen());
    return f;
}

// The run of median time; whole only when every run was.
figures median(std::vector<figures> runs)
{
    std::sort(runs.begin(), runs.end(),
              [](const figures& a, const figures& b) { return a.seconds < b.seconds; });
    figures m = runs[runs.size() / 2];
    for (const figures& run : runs)
        m.whole = m.whole && run.whole;
    return m;
}

} // namespace

int main(int argc, char** argv)
{
    wake_lateness::print();
    const bool quick = argc > 1 && std::string(argv[1]) == "quick";
    const size_t size = quick ? 1000000 : 10000000;
    const std::string text = sample_text(size);
    bench_outcome outcome;
    if (text.empty()) {
        printf("protocol B: the sample programs (tests/data/camotics) are missing\n");
        outcome.failed = true;
        return outcome.status();
    }
    e2e::work_dir dir;
    dir.write("TAPE.NC", text);
    const std::string tape_path = dir.path() + "/TAPE.NC";
    // What cat must store: the raw tape, leader and trailer included.
    std::string tape(20, '\0');
    for (unsigned char c : "%\n" + text + "%")
        tape += static_cast<char>(__builtin_popcount(c) % 2 ? c | 0x80 : c);
    tape += std::string(20, '\0');

    // The readers take turns, each going first in turn, so that a change
    // in the machine's load falls on both alike; the figure is the median of
    // the rounds' ratios.
    const int rounds = 5;
    std::vector<figures> korta_runs, cat_runs;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            if ((round + turn) % 2 == 0)
                korta_runs.push_back(run_korta(dir, tape_path, text));
            else
                cat_runs.push_back(run_cat(dir.path(), tape_path, tape));
        }
        const figures& k = korta_runs.back();
        const figures& c = cat_runs.back();
        ratios.push_back(k.seconds > 0 && k.whole ? c.seconds / k.seconds : 0);
    }
    std::sort(ratios.begin(), ratios.end());
    const double ratio = ratios[ratios.size() / 2];
    const figures korta_run = median(korta_runs);
    const figures cat_run = median(cat_runs);
    printf("protocol B receive, %zu bytes of text punched in ISO without pacing "
           "(median of %d rounds):\n",
           text.size(), rounds);
    print("korta", korta_run, tape.size());
    print("cat", cat_run, tape.size());
    printf("  korta receives at %.2f times the speed of cat (goal >= 1); rounds:", ratio);
    for (double r : ratios)
        printf(" %.2f", r);
    printf("\n");
    outcome.goal(figure("protocol B receive, speed against cat", ratio, "x", ">=", 1));
    outcome.failed = !korta_run.whole || !cat_run.whole;
    return outcome.status();
}
