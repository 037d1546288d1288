// One measured figure beside its goal, as a line bench/run gathers into its
// final table (the median of the repeats, met or not):
//   figure <TAB> name <TAB> value <TAB> unit <TAB> goal operator <TAB> goal
#pragma once

#include <stdio.h>

#include <string>

// What a bench's run came to, as its exit status: 0 when every goal was
// met, 1 when a goal was missed, 2 when a run failed (it did not run to its
// end, or its data did not arrive as sent). bench/run judges the goals by
// the medians of its repeats, but a run that failed fails it.
struct bench_outcome {
    bool missed = false;
    bool failed = false;
    void goal(bool met) { missed = missed || !met; }
    int status() const { return failed ? 2 : missed ? 1 : 0; }
};

// op is one of "<", "<=", ">=", ">"; returns whether the value meets the goal.
inline bool figure(const char* name, double value, const char* unit, const char* op, double goal)
{
    printf("figure\t%s\t%.4g\t%s\t%s\t%g\n", name, value, unit, op, goal);
    fflush(stdout);
    switch (op[0]) {
    case '<':
        return op[1] == '=' ? value <= goal : value < goal;
    default:
        return op[1] == '=' ? value >= goal : value > goal;
    }
}

// Returns the share in percent of the stops after which at most chars
// characters came, from ncsim's after_dc3_spread ("characters:stops,...").
inline double stops_with_at_most(const std::string& spread, long chars)
{
    long all = 0;
    long within = 0;
    for (size_t at = 0; at < spread.size();) {
        size_t colon = spread.find(':', at);
        if (colon == std::string::npos)
            break;
        size_t end = spread.find(',', colon);
        if (end == std::string::npos)
            end = spread.size();
        long characters = std::stol(spread.substr(at, colon - at));
        long stops = std::stol(spread.substr(colon + 1, end - colon - 1));
        all += stops;
        within += characters <= chars ? stops : 0;
        at = end + 1;
    }
    return all > 0 ? 100.0 * static_cast<double>(within) / static_cast<double>(all) : 100.0;
}
