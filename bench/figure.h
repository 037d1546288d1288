// One measured figure beside its goal, as a line bench/run gathers into its
// final table (the median of the repeats, met or not):
//   figure <TAB> name <TAB> value <TAB> unit <TAB> goal operator <TAB> goal
#pragma once

#include <stdio.h>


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
