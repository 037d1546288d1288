// Prints how late this machine's timers wake (bench/wake_lateness.h); run
// by bench/run before and after the benches.
#include "wake_lateness.h"

int main()
{
    wake_lateness::print();
    return 0;
}
