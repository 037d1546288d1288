// The screen, standard output and the keyboard of a POSIX host.
//
// The screen is standard error, written unbuffered with write(2); standard
// output is unbuffered on a terminal and block-buffered otherwise. Colour is
// kept on a stream that is a terminal unless NO_COLOR is set. The keyboard
// is standard input: a terminal in raw mode, or any other file read without
// waiting until it ends. A poll that finds no key idles up to a millisecond
// on standard input and the line's descriptor, unless the line moved data
// since the previous poll.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_host.h"
#include "platform/posix_idle.h"

namespace
{

const int16_t key_backspace = 0x08;
const int16_t key_delete = 0x7F;

struct termios saved_mode;
volatile sig_atomic_t raw_active;
bool stdin_terminal;
bool stdin_ended;
bool screen_colour;
bool stdout_colour;
bool line_moved;
int line_fd = -1;

bool colour_wanted(int fd)
{
    const char *no_color = getenv("NO_COLOR");
    return isatty(fd) == 1 && (no_color == nullptr || no_color[0] == '\0');
}

// One byte of standard input if it has one now, else -1.
int16_t key_now(void)
{
    if (stdin_ended)
        return -1;
    struct pollfd in = {0, POLLIN, 0};
    if (poll(&in, 1, 0) <= 0)
        return -1;
    if ((in.revents & POLLNVAL) != 0) {
        stdin_ended = true;
        return -1;
    }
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

// Waits at most a millisecond for standard input or the line.
void idle(void)
{
    struct pollfd fds[2];
    nfds_t count = 0;
    if (!stdin_ended)
        fds[count++] = {0, POLLIN, 0};
    if (line_fd >= 0)
        fds[count++] = {line_fd, POLLIN, 0};
    poll(fds, count, 1);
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

void posix_idle_set_line_fd(int fd)
{
    line_fd = fd;
}

void plat_screen_write(const char *text, uint16_t len)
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

void plat_stdout_write(const char *text, uint16_t len)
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
    int16_t key = key_now();
    if (key < 0 && !line_moved) {
        idle();
        key = key_now();
    }
    line_moved = false;
    return key;
}

void plat_line_activity(void)
{
    line_moved = true;
}
