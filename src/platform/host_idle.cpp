// The keyboard poll's idle of the POSIX and Windows hosts (host_idle.h).
#include "platform/host_idle.h"

#include "platform/host_deadline.h"
#include "platform/platform.h"

namespace {

const int64_t look_interval_ns = 1000000;

bool line_moved;
int64_t last_look_ns;  // when a poll that did not wait last looked for a key

}  // namespace

int64_t host_idle_deadline(int64_t latest_ns, bool poll)
{
    int64_t sender_at = host_idle_sender_at();
    return host_deadline_take(poll ? host_deadline_earlier(latest_ns, sender_at) : latest_ns);
}

int16_t plat_kbd_poll(void)
{
    int64_t now = host_idle_now_ns();
    int16_t key = -1;
    if (line_moved) {
        host_deadline_forget();
        if (now - last_look_ns >= look_interval_ns) {
            last_look_ns = now;
            key = host_idle_key_now();
        }
    } else {
        key = host_idle_wait_key(host_idle_deadline(now + host_idle_cap_ns, true));
    }
    line_moved = false;
    return key;
}

void plat_line_activity(void)
{
    line_moved = true;
}

void plat_line_wake_in_us(uint32_t us)
{
    host_deadline_name(host_idle_now_ns() + static_cast<int64_t>(us) * 1000);
}

// Waits for the time a timer or the line named, a second at most.
void plat_pause(void)
{
    host_idle_wait(host_idle_deadline(host_idle_now_ns() + host_idle_cap_ns, false));
}
