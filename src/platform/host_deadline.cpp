// The deadline of a host's next wait.
#include "platform/host_deadline.h"

namespace {

int64_t named_ns;  // the earliest time named since the last wait; 0: none

}  // namespace

void host_deadline_name(int64_t at_ns)
{
    if (named_ns == 0 || at_ns < named_ns)
        named_ns = at_ns;
}

int64_t host_deadline_take(int64_t fallback_ns)
{
    int64_t at = host_deadline_earlier(fallback_ns, named_ns);
    named_ns = 0;
    return at;
}

void host_deadline_forget(void)
{
    named_ns = 0;
}

int64_t host_deadline_earlier(int64_t fallback_ns, int64_t at_ns)
{
    return at_ns != 0 && at_ns < fallback_ns ? at_ns : fallback_ns;
}
