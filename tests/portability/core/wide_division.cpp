// 64-bit division calls a helper of the compiler's run-time library.
#include <stdint.h>

int64_t average(int64_t total, int64_t count)
{
    return total / count;
}
