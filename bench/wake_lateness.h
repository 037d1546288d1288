// How late this machine's timers wake, printed first by every bench so
// that each figure can be read against the machine it came from: a 100 us
// clock_nanosleep, two thousand times, with the default timer slack (50 us,
// as most programs run) and with 1 us (as korta waits), and the processor
// time each sleep costs (on a virtual machine a timer's arming and its
// interrupt cost far more than on bare hardware: a paced sender's processor
// share cannot go below its wakes a second times this cost). Each is
// measured in a child process, so that the bench and the programs it
// starts keep their own slack. The line
//   wake <TAB> slack <TAB> p50 us <TAB> p99 us <TAB> processor us a sleep
// is gathered by bench/run beside its table.
#pragma once

#include <stdio.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace wake_lateness {

struct percentiles {
    double p50_us = -1;
    double p99_us = -1;
    double cpu_us = -1;  // processor time a sleep costs
};

// What the last print() found a sleep with 1 us slack to cost, in
// microseconds of processor time (-1: not measured).
inline double sleep_cpu_us = -1;

inline double processor_s()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

inline int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Measures in a child with the given timer slack; -1 figures when it fails.
inline percentiles measure(unsigned long slack_ns)
{
    percentiles p;
    int fds[2];
    if (pipe(fds) != 0)
        return p;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (slack_ns != 0)
            prctl(PR_SET_TIMERSLACK, slack_ns);
        const int samples = 2000;
        std::vector<int64_t> late(samples);
        const double cpu_before = processor_s();
        for (int i = 0; i < samples; ++i) {
            int64_t start = now_ns();
            timespec sleep{0, 100000};
            clock_nanosleep(CLOCK_MONOTONIC, 0, &sleep, nullptr);
            late[i] = now_ns() - start - 100000;
        }
        const double cpu_us = (processor_s() - cpu_before) * 1e6 / samples;
        std::sort(late.begin(), late.end());
        percentiles got{late[samples / 2] / 1e3, late[samples * 99 / 100] / 1e3, cpu_us};
        ssize_t ignored = write(fds[1], &got, sizeof got);
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    if (pid > 0) {
        percentiles got;
        if (read(fds[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got))
            p = got;
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
    return p;
}

// Prints the machine's wake-up lateness for both slacks.
inline void print()
{
    const struct {
        const char* name;
        unsigned long slack_ns;
    } kinds[] = {{"default", 0}, {"1us", 1000}};
    for (const auto& k : kinds) {
        percentiles p = measure(k.slack_ns);
        printf("timers: a 100 us sleep (%s timer slack) wakes late by p50 %.0f us, p99 %.0f us, "
               "and costs %.1f us of processor time\n",
               k.name, p.p50_us, p.p99_us, p.cpu_us);
        printf("wake\t%s\t%.1f\t%.1f\t%.1f\n", k.name, p.p50_us, p.p99_us, p.cpu_us);
        if (k.slack_ns == 1000)
            sleep_cpu_us = p.cpu_us;
    }
    fflush(stdout);
}

// The least processor share, in percent, of a sender at bits_per_s 8N2
// over a pseudo-terminal, which keeps three characters on their way and so
// takes two a wake at most, from the sleep's cost print() found: the sleeps
// alone, before any write.
inline double sleeps_floor_percent(long bits_per_s)
{
    const double wakes_per_s = bits_per_s / 11.0 / 2;
    return sleep_cpu_us < 0 ? -1 : wakes_per_s * sleep_cpu_us / 1e4;
}

}  // namespace wake_lateness
