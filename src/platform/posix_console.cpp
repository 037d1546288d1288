// The screen, standard output and the keyboard of a POSIX host.
//
// The screen is standard error, written unbuffered with write(2); standard
// output is unbuffered on a terminal and block-buffered otherwise. Colour is
// kept on a stream that is a terminal unless NO_COLOR is set. The keyboard
// is standard input: a terminal in raw mode, or any other file read without
// waiting until it ends. A poll after which nothing moved on the line waits
// for a key in one ppoll on standard input and the line's descriptor, for a
// millisecond or until the line said it needs service, whichever is sooner;
// after line activity it only looks.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_host.h"
#include "platform/posix_idle.h"

namespace {

const int16_t key_backspace = 0x08;
const int16_t key_delete = 0x7F;

struct termios saved_mode;
volatile sig_atomic_t raw_active;
bool stdin_terminal;
bool stdin_ended;
bool screen_colour;
bool stdout_colour;
bool line_moved;
bool line_looked_at;    // the line read what it has room for since the last poll
bool line_left_ready;   // the last poll found the line readable
int64_t line_wake_ns;  // when the line next needs service; 0: no such time
int line_fd = -1;

const int64_t ns_per_s = 1000000000;
const int64_t idle_max_ns = 1000000;
// The kernel may end a timed wait this much late; the default (50 us) is a
// fifth of a character at 38400 bits/s.
const unsigned long timer_slack_ns = 1000;

int64_t now_ns(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * ns_per_s + ts.tv_nsec;
}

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

// Waits up to wait_ns for standard input or the line, then takes a key if
// standard input has one. Returns the key or -1.
int16_t key_within(int64_t wait_ns)
{
    struct pollfd fds[2];
    nfds_t count = 0;
    if (!stdin_ended)
        fds[count++] = {0, POLLIN, 0};
    // Input on the line ends the idle, unless it is input that nobody has
    // read since the last poll saw it (the stop prompt, a full ring): that
    // would end every idle at once and spin.
    nfds_t line_index = count;
    bool watch_line = line_fd >= 0 && wait_ns > 0 && (line_looked_at || !line_left_ready);
    if (watch_line)
        fds[count++] = {line_fd, POLLIN, 0};
    if (count == 0 && wait_ns <= 0)
        return -1;
    timespec wait = {0, static_cast<long>(wait_ns > 0 ? wait_ns : 0)};
    int ready = ppoll(fds, count, &wait, nullptr);
    if (watch_line)
        line_left_ready = ready > 0 && (fds[line_index].revents & POLLIN) != 0;
    if (ready <= 0 || stdin_ended || fds[0].revents == 0)
        return -1;
    if ((fds[0].revents & POLLNVAL) != 0) {
        stdin_ended = true;
        return -1;
    }
    return key_read();
}

// How long the poll may wait: a millisecond, less when the line needs
// service sooner, nothing after activity.
int64_t idle_allowed_ns(void)
{
    if (line_moved)
        return 0;
    if (line_wake_ns == 0)
        return idle_max_ns;
    int64_t left = line_wake_ns - now_ns();
    if (left <= 0)
        return 0;
    return left < idle_max_ns ? left : idle_max_ns;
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

void posix_idle_line_looked_at(void)
{
    line_looked_at = true;
}

void posix_idle_set_line_fd(int fd)
{
    line_fd = fd;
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

int16_t plat_kbd_poll(void)
{
    int16_t key = key_within(idle_allowed_ns());
    line_moved = false;
    line_looked_at = false;
    line_wake_ns = 0;
    return key;
}

void plat_line_activity(void)
{
    line_moved = true;
}

void plat_line_wake_in_us(uint32_t us)
{
    int64_t at = now_ns() + static_cast<int64_t>(us) * 1000;
    if (line_wake_ns == 0 || at < line_wake_ns)
        line_wake_ns = at;
}

void plat_pause(void)
{
    timespec pause = {0, static_cast<long>(idle_max_ns)};
    nanosleep(&pause, nullptr);
}
