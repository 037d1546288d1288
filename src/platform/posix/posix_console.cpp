// The screen, standard output and the keyboard of a POSIX host, and the
// host's waits (posix_idle.h).
//
// The screen is standard error, written unbuffered with write(2); standard
// output is unbuffered on a terminal and block-buffered otherwise. Colour is
// kept on a stream that is a terminal unless NO_COLOR is set. The keyboard
// is standard input: a terminal in raw mode, or any other file read without
// waiting until it ends. The waits of the shared idle (host_idle.h) are one
// epoll wait each, for a key, the line, a signal or the time the line or a
// timer named.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#ifdef __GLIBC__
#if __GLIBC_PREREQ(2, 35)
#define HAVE_EPOLL_PWAIT2 1
#endif
#endif

#include "platform/host_idle.h"
#include "platform/platform.h"
#include "platform/posix/posix_host.h"
#include "platform/posix/posix_idle.h"

namespace {

const int16_t key_backspace = 0x08;
const int16_t key_delete = 0x7F;

struct termios saved_mode;
volatile sig_atomic_t raw_active;
bool stdin_terminal;
bool stdin_ended;
bool screen_colour;
bool stdout_colour;
const posix_idle_line* idle_line;
int wake_pipe[2] = {-1, -1};  // written by the signal handlers

const int64_t ns_per_s = 1000000000;
// The kernel may end a timed wait this much late; the default (50 us) is a
// fifth of a character at 38400 bits/s.
const unsigned long timer_slack_ns = 1000;

bool colour_wanted(int fd)
{
    const char* no_color = getenv("NO_COLOR");
    return isatty(fd) == 1 && (no_color == nullptr || no_color[0] == '\0');
}

// Reads the key that standard input holds: the byte, or -1.
int16_t key_read(void)
{
    unsigned char byte;
    ssize_t got = read(0, &byte, 1);
    if (got == 1) {
        // Terminals send DEL for the backspace key; the console knows BS.
        return stdin_terminal && byte == key_delete ? key_backspace : byte;
    }
    if (got == 0 || (errno != EINTR && errno != EAGAIN))
        stdin_ended = true;
    return -1;
}

void drain_wake_pipe(void)
{
    char sink[64];
    while (read(wake_pipe[0], sink, sizeof sink) > 0) {
    }
}

// The descriptors the waits watch stay registered in one epoll set, so a
// wait costs no per-descriptor setup: a slot is changed only when what it
// watches changes.
enum watch_slot { slot_keys, slot_pipe, slot_line, slot_timer, slot_count };
int wait_set = -1;
int wait_timer = -1;
int watched[slot_count] = {-1, -1, -1, -1};
bool always_ready[slot_count];  // a file or /dev/null: poll calls it readable

void watch(int slot, int fd)
{
    if (watched[slot] == fd)
        return;
    if (watched[slot] >= 0 && !always_ready[slot])
        epoll_ctl(wait_set, EPOLL_CTL_DEL, watched[slot], nullptr);
    watched[slot] = fd;
    always_ready[slot] = false;
    if (fd < 0)
        return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = static_cast<uint32_t>(slot);
    if (epoll_ctl(wait_set, EPOLL_CTL_ADD, fd, &ev) != 0)
        always_ready[slot] = true;
}

// Made at the first wait or the console's start, whichever comes first.
void open_wait_set(void)
{
    if (wait_set >= 0)
        return;
    wait_set = epoll_create1(EPOLL_CLOEXEC);
    wait_timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    watch(slot_timer, wait_timer);
}

// Sets the timer to end the wait at deadline_ns. Returns epoll's timeout:
// -1 when the timer ends the wait, else the milliseconds left, rounded up.
int wait_timeout_ms(int64_t deadline_ns)
{
    if (deadline_ns < 1)
        deadline_ns = 1;  // a zero time would disarm the timer
    itimerspec end = {{0, 0}, {static_cast<time_t>(deadline_ns / ns_per_s),
                               static_cast<long>(deadline_ns % ns_per_s)}};
    if (timerfd_settime(wait_timer, TFD_TIMER_ABSTIME, &end, nullptr) == 0)
        return -1;
    int64_t left = deadline_ns - posix_idle_now_ns();
    return left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
}

#ifdef HAVE_EPOLL_PWAIT2
bool pwait2_missing;  // the kernel is older than epoll_pwait2 (Linux 5.11)
#endif

// Waits in the set until deadline_ns, or only looks when instant. Where
// epoll_pwait2 is missing the set's timer names the deadline, at the cost
// of one more system call a wait.
int wait_in_set(epoll_event* events, int64_t deadline_ns, bool instant)
{
    if (instant)
        return epoll_wait(wait_set, events, slot_count, 0);
#ifdef HAVE_EPOLL_PWAIT2
    if (!pwait2_missing) {
        int64_t left = deadline_ns - posix_idle_now_ns();
        if (left < 0)
            left = 0;
        timespec wait = {static_cast<time_t>(left / ns_per_s), static_cast<long>(left % ns_per_s)};
        int count = epoll_pwait2(wait_set, events, slot_count, &wait, nullptr);
        if (count >= 0 || errno != ENOSYS)
            return count;
        pwait2_missing = true;
    }
#endif
    return epoll_wait(wait_set, events, slot_count, wait_timeout_ms(deadline_ns));
}

// Waits until deadline_ns for standard input (when keys), the line or a
// signal, servicing the line. Returns true when standard input is ready.
bool wait_events(int64_t deadline_ns, bool keys)
{
    open_wait_set();
    watch(slot_keys, keys && !stdin_ended ? 0 : -1);
    watch(slot_line, idle_line != nullptr && idle_line->has_room() != 0 ? idle_line->fd : -1);
    bool ready[slot_count] = {false, false, false, false};
    bool instant = false;
    for (int slot = 0; slot < slot_count; ++slot) {
        ready[slot] = watched[slot] >= 0 && always_ready[slot];
        instant |= ready[slot];
    }
    epoll_event events[slot_count];
    int count = wait_in_set(events, deadline_ns, instant);
    for (int i = 0; i < count; ++i)
        ready[events[i].data.u32] = true;
    if (watched[slot_line] >= 0 && !ready[slot_line])
        idle_line->quiet();
    if (ready[slot_pipe])
        drain_wake_pipe();
    if (ready[slot_line])
        idle_line->service();
    return ready[slot_keys];
}

// Takes a key if standard input has one now.
int16_t key_now(void)
{
    if (stdin_ended)
        return -1;
    struct pollfd fd = {0, POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0)
        return -1;
    if ((fd.revents & POLLNVAL) != 0) {
        stdin_ended = true;
        return -1;
    }
    return key_read();
}

} // namespace

void posix_console_start(void)
{
    stdin_terminal = isatty(0) == 1 && tcgetattr(0, &saved_mode) == 0;
    pid_t foreground = stdin_terminal ? tcgetpgrp(0) : -1;
    if (foreground >= 0 && foreground != getpgrp()) {
        // Started in the background: the terminal belongs to another job,
        // and touching it would stop this one.
        stdin_terminal = false;
        stdin_ended = true;
    }
    if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_pipe[0] = wake_pipe[1] = -1;
    open_wait_set();
    watch(slot_pipe, wake_pipe[0]);
#ifdef PR_SET_TIMERSLACK
    prctl(PR_SET_TIMERSLACK, timer_slack_ns);
#endif
    screen_colour = colour_wanted(2);
    stdout_colour = colour_wanted(1);
    if (isatty(1) == 1)
        setvbuf(stdout, nullptr, _IONBF, 0);
    else
        setvbuf(stdout, nullptr, _IOFBF, 512);
    posix_terminal_raw();
}

void posix_terminal_raw(void)
{
    if (!stdin_terminal || raw_active != 0)
        return;
    struct termios raw = saved_mode;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &raw) == 0)
        raw_active = 1;
}

void posix_terminal_normal(void)
{
    if (raw_active == 0)
        return;
    tcsetattr(0, TCSANOW, &saved_mode);
    raw_active = 0;
}

void posix_stdout_flush(void)
{
    fflush(stdout);
}

void posix_idle_set_line(const posix_idle_line* line)
{
    watch(slot_line, -1);
    idle_line = line;
}

int64_t posix_idle_now_ns(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * ns_per_s + ts.tv_nsec;
}

void posix_idle_wait_until(int64_t deadline_ns)
{
    wait_events(host_idle_deadline(deadline_ns, false), false);
}

void posix_idle_wake(void)
{
    if (wake_pipe[1] < 0)
        return;
    int saved_errno = errno;
    char byte = 0;
    ssize_t ignored = write(wake_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved_errno;
}

void plat_screen_write(const char* text, uint16_t len)
{
    while (len > 0) {
        ssize_t written = write(2, text, len);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        len = static_cast<uint16_t>(len - written);
    }
}

void plat_stdout_write(const char* text, uint16_t len)
{
    fwrite(text, 1, len, stdout);
}

int16_t plat_screen_colour(void)
{
    return screen_colour ? 1 : 0;
}

int16_t plat_stdout_colour(void)
{
    return stdout_colour ? 1 : 0;
}

int16_t plat_text_sjis(void)
{
    return 0;
}

int64_t host_idle_now_ns(void)
{
    return posix_idle_now_ns();
}

int16_t host_idle_key_now(void)
{
    return key_now();
}

int16_t host_idle_wait_key(int64_t deadline_ns)
{
    return wait_events(deadline_ns, true) ? key_read() : -1;
}

void host_idle_wait(int64_t deadline_ns)
{
    wait_events(deadline_ns, false);
}

int64_t host_idle_sender_at(void)
{
    return idle_line != nullptr ? idle_line->service_at_ns() : 0;
}
