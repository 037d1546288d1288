// The POSIX console: keys from a terminal or a pipe, raw mode restored on
// every way out, colour per stream, the idle of an empty poll, signals.
// Each case runs in a child process, since the console's state is the
// process's own.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/posix/posix_host.h"
#include "platform/posix/posix_idle.h"
#include "posix_rig.h"

namespace {

using posix_rig::elapsed_ms;
using posix_rig::local_flags;

// Runs body in a child; the child passes when none of its checks failed.
[[noreturn]] void child_verdict(const std::function<void()> &body)
{
    body();
    _exit(::testing::Test::HasFailure() ? 1 : 0);
}
#define IN_CHILD(...)                                                                              \
    EXPECT_EXIT(child_verdict(([&] { __VA_ARGS__; })), ::testing::ExitedWithCode(0), "")

const unsigned raw_off = ECHO | ICANON | ISIG;

// Each poll names a millisecond, as a line in use would, so that a poll with
// no key waits that long and not the longest idle.
std::string poll_keys(int polls)
{
    std::string keys;
    for (int i = 0; i < polls; ++i) {
        plat_line_wake_in_us(1000);
        int16_t key = plat_kbd_poll();
        if (key >= 0)
            keys += static_cast<char>(key);
    }
    return keys;
}

// Polls until count keys came, or limit_ms passed: a terminal's keys reach
// the reader when the kernel hands them on, soon but at no fixed time.
std::string wait_keys(size_t count, double limit_ms)
{
    std::string keys;
    auto start = std::chrono::steady_clock::now();
    while (keys.size() < count &&
           std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                   .count() < limit_ms)
        keys += poll_keys(1);
    return keys;
}

TEST(posix_console, keys_from_a_pipe_until_it_ends)
{
    IN_CHILD({
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        dup2(p[0], 0);
        ASSERT_EQ(write(p[1], "a\x18\x7f\r\x03", 5), 5);
        close(p[1]);
        posix_console_start();
        EXPECT_EQ(poll_keys(20), "a\x18\x7f\r\x03");
        EXPECT_EQ(plat_kbd_poll(), -1);
        EXPECT_EQ(plat_kbd_poll(), -1) << "an ended input gives no more keys";
    });
}

TEST(posix_console, raw_terminal_keys_and_restore_at_exit)
{
    posix_rig::pty keyboard;
    unsigned before = local_flags(keyboard.slave);
    ASSERT_EQ(before & raw_off, raw_off);
    IN_CHILD({
        dup2(keyboard.slave, 0);
        posix_host_start();
        EXPECT_EQ(local_flags(0) & raw_off, 0u);
        ASSERT_EQ(write(keyboard.master, "\x03\r\x7fq", 4), 4);
        EXPECT_EQ(wait_keys(4, 10000), "\x03\r\x08q") << "Ctrl-C, Enter as CR, DEL as backspace";
        plat_exit(::testing::Test::HasFailure() ? 1 : 0);
    });
    EXPECT_EQ(local_flags(keyboard.slave), before);
}

// Raw mode on, then the way out; the terminal must be back as it was.
[[noreturn]] void raw_then(int keyboard, const std::function<void()> &way_out)
{
    dup2(keyboard, 0);
    posix_host_start();
    if ((local_flags(0) & raw_off) != 0)
        _exit(9);
    way_out();
    _exit(8);
}

TEST(posix_console, terminal_restored_when_the_process_exits_or_crashes)
{
    posix_rig::pty keyboard;
    unsigned before = local_flags(keyboard.slave);
    int fd = keyboard.slave;
    EXPECT_EXIT(raw_then(fd, [] { plat_exit(3); }), ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(local_flags(keyboard.slave), before);
    for (int number : {SIGSEGV, SIGABRT, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(number);
        EXPECT_EXIT(raw_then(fd, [number] { raise(number); }), ::testing::KilledBySignal(number),
                    "");
        EXPECT_EQ(local_flags(keyboard.slave), before);
    }
}

TEST(posix_console, colour_per_stream)
{
    struct colour_case {
        const char* no_color; // nullptr: unset
        int16_t screen;
    } cases[] = {{nullptr, 1}, {"", 1}, {"1", 0}};
    posix_rig::pty screen;
    for (const colour_case& c : cases) {
        SCOPED_TRACE(c.no_color == nullptr ? "unset" : c.no_color);
        IN_CHILD({
            dup2(screen.slave, 2);
            int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, 1);
            if (c.no_color == nullptr)
                unsetenv("NO_COLOR");
            else
                setenv("NO_COLOR", c.no_color, 1);
            posix_console_start();
            EXPECT_EQ(plat_screen_colour(), c.screen);
            EXPECT_EQ(plat_stdout_colour(), 0) << "standard output is not a terminal";
        });
    }
}

double cpu_ms(void)
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A line for the waits: a pipe whose reading end stands for the device.
struct test_line {
    int pipe_fds[2] = {-1, -1};
    bool room = true;
    int services = 0;
    std::string taken;
};
test_line* the_line;

int16_t test_line_room(void) { return the_line->room ? 1 : 0; }

void test_line_service(void)
{
    ++the_line->services;
    char buf[64];
    ssize_t n = read(the_line->pipe_fds[0], buf, sizeof buf);
    if (n > 0)
        the_line->taken.append(buf, static_cast<size_t>(n));
}

int64_t test_line_service_at(void) { return 0; }

void test_line_quiet(void) {}

posix_idle_line waited_line = {-1, test_line_room, test_line_service, test_line_quiet,
                               test_line_service_at};

void attach(test_line& line)
{
    ASSERT_EQ(pipe(line.pipe_fds), 0);
    the_line = &line;
    waited_line.fd = line.pipe_fds[0];
    posix_idle_set_line(&waited_line);
}

// Writes bytes to fd after ms from a thread of its own.
std::thread write_later(int fd, const char* bytes, int ms)
{
    return std::thread([fd, bytes, ms] {
        usleep(static_cast<useconds_t>(ms) * 1000);
        ssize_t ignored = write(fd, bytes, strlen(bytes));
        (void)ignored;
    });
}

// Standard input becomes a pipe and the console (or the whole host)
// starts on it; returns the pipe's writing end, the keyboard.
int keyboard_pipe(void)
{
    int keys[2];
    if (pipe(keys) != 0)
        return -1;
    dup2(keys[0], 0);
    return keys[1];
}

int console_on_a_pipe(void)
{
    int keyboard = keyboard_pipe();
    posix_console_start();
    return keyboard;
}

int host_on_a_pipe(void)
{
    int keyboard = keyboard_pipe();
    posix_host_start();
    return keyboard;
}

// Writes bytes to the line after 100 ms while a poll waits up to 2 s;
// returns how long the poll waited.
double ms_until_line_input(test_line& line, const char* bytes)
{
    std::thread controller = write_later(line.pipe_fds[1], bytes, 100);
    double woke = elapsed_ms([] {
        plat_line_wake_in_us(2000000);
        plat_kbd_poll();
    });
    controller.join();
    return woke;
}

TEST(posix_console, a_poll_blocks_until_a_key_the_line_or_the_named_time)
{
    IN_CHILD({
        int keyboard = console_on_a_pipe();
        double cpu_before = cpu_ms();
        int16_t key = -1;
        std::thread typist = write_later(keyboard, "k", 150);
        double waited = elapsed_ms([&] { key = plat_kbd_poll(); });
        typist.join();
        EXPECT_EQ(key, 'k');
        EXPECT_GE(waited, 140.0) << "nothing named: the poll waits for the key";
        EXPECT_LT(waited, 400.0) << "and the key ends it at once";
        EXPECT_LT(cpu_ms() - cpu_before, 20.0) << "without spinning";

        double named = elapsed_ms([] {
            plat_line_wake_in_us(900000);
            plat_line_wake_in_us(20000);
            plat_kbd_poll();
        });
        EXPECT_GE(named, 20.0) << "the earliest time named ends the wait";
        EXPECT_LT(named, 500.0) << "not the later one";
        EXPECT_LT(elapsed_ms([] {
                      for (int i = 0; i < 200; ++i) {
                          plat_line_activity();
                          plat_line_wake_in_us(50000);
                          plat_kbd_poll();
                      }
                  }),
                  2000.0)
            << "no wait after line activity (200 waits would take 10 s)";
        double longest = elapsed_ms([] { plat_kbd_poll(); });
        EXPECT_GE(longest, 900.0) << "with nothing named a wait still ends within a second";
        EXPECT_LT(longest, 1500.0);
    });
}

TEST(posix_console, the_waits_service_the_line_and_leave_a_full_ring_alone)
{
    IN_CHILD({
        int keyboard = console_on_a_pipe();
        test_line line;
        attach(line);
        double woke = ms_until_line_input(line, "abc");
        EXPECT_EQ(line.taken, "abc") << "input on the line is read while korta waits";
        EXPECT_LT(woke, 400.0) << "and ends the wait";
        line.room = false;
        ASSERT_EQ(write(line.pipe_fds[1], "d", 1), 1);
        double full = elapsed_ms([] {
            for (int i = 0; i < 20; ++i) {
                plat_line_wake_in_us(5000);
                plat_kbd_poll();
            }
        });
        EXPECT_GE(full, 95.0) << "input a full ring cannot take does not end the waits";
        EXPECT_EQ(line.taken, "abc");
        line.room = true;
        line.services = 0;
        plat_line_wake_in_us(30000);
        plat_pause();
        EXPECT_EQ(line.taken, "abcd") << "a pause services the line too";
        EXPECT_GE(line.services, 1);
        ASSERT_EQ(write(keyboard, "k", 1), 1);
        std::thread controller = write_later(line.pipe_fds[1], "ef", 300);
        double slept = elapsed_ms([] { plat_sleep_second(); });
        controller.join();
        EXPECT_GE(slept, 990.0) << "the second is slept in full";
        EXPECT_EQ(line.taken, "abcdef") << "and the line serviced meanwhile";
        EXPECT_EQ(poll_keys(1), "k") << "neither the pause nor the sleep takes a key";
        posix_idle_set_line(nullptr);
    });
}

// Files and /dev/null are always ready, as poll says; the waits must take
// what they hold at once and then neither stall nor spin.
TEST(posix_console, keys_from_a_file_or_dev_null_then_quiet_waits)
{
    for (const char* source : {"file", "/dev/null"}) {
        SCOPED_TRACE(source);
        IN_CHILD({
            std::string keys = source[0] == '/' ? "" : "ab\r";
            char name[] = "/tmp/korta-keys-XXXXXX";
            int fd = source[0] == '/' ? open(source, O_RDONLY) : mkstemp(name);
            ASSERT_GE(fd, 0);
            if (!keys.empty()) {
                ASSERT_EQ(write(fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
                lseek(fd, 0, SEEK_SET);
                unlink(name);
            }
            dup2(fd, 0);
            posix_console_start();
            std::string got;
            double taken = elapsed_ms([&] { got = poll_keys(10); });
            EXPECT_EQ(got, keys);
            EXPECT_LT(taken, 100.0) << "a file's keys are there at once";
            double cpu_before = cpu_ms();
            double waited = elapsed_ms([] {
                for (int i = 0; i < 10; ++i) {
                    plat_line_wake_in_us(20000);
                    plat_kbd_poll();
                }
            });
            EXPECT_GE(waited, 195.0) << "an ended input leaves the waits their time";
            EXPECT_LT(cpu_ms() - cpu_before, 20.0) << "without spinning";
        });
    }
}

// A line closed and opened again may get the same descriptor number: the
// waits must watch the new one.
TEST(posix_console, a_line_opened_again_on_the_same_descriptor_is_watched)
{
    IN_CHILD({
        console_on_a_pipe();
        test_line first;
        attach(first);
        plat_line_wake_in_us(1000);
        plat_kbd_poll();
        posix_idle_set_line(nullptr);
        int number = first.pipe_fds[0];
        close(first.pipe_fds[0]);
        close(first.pipe_fds[1]);
        test_line second;
        attach(second);
        ASSERT_EQ(second.pipe_fds[0], number) << "the new line reuses the number";
        double woke = ms_until_line_input(second, "xy");
        EXPECT_EQ(second.taken, "xy");
        EXPECT_LT(woke, 400.0) << "input on the new line ends the wait";
        posix_idle_set_line(nullptr);
    });
}

#ifdef SYS_epoll_pwait2
// Makes epoll_pwait2 fail with ENOSYS in this process, as on a kernel older
// than Linux 5.11.
bool refuse_epoll_pwait2(void)
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_epoll_pwait2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
#endif

TEST(posix_console, waits_keep_their_times_on_a_kernel_without_epoll_pwait2)
{
#ifndef SYS_epoll_pwait2
    GTEST_SKIP() << "these kernel headers do not know epoll_pwait2";
#else
    IN_CHILD({
        ASSERT_TRUE(refuse_epoll_pwait2());
        int keyboard = console_on_a_pipe();
        test_line line;
        attach(line);
        double named = elapsed_ms([] {
            plat_line_wake_in_us(20000);
            plat_kbd_poll();
        });
        EXPECT_GE(named, 20.0) << "the named time ends the wait, not before";
        EXPECT_LT(named, 500.0) << "and not the longest idle of a second";
        // epoll_wait alone counts whole milliseconds: each of these waits
        // would last one at least. A busy machine only makes waits later,
        // so the shortest of them shows what the wait itself does.
        double shortest = 1e9;
        for (int i = 0; i < 50; ++i) {
            double wait = elapsed_ms([] {
                plat_line_wake_in_us(300);
                plat_kbd_poll();
            });
            shortest = wait < shortest ? wait : shortest;
        }
        EXPECT_GE(shortest, 0.3) << "no wait ends before its time";
        EXPECT_LT(shortest, 1.0) << "a wait shorter than a millisecond keeps its time";
        double woke = ms_until_line_input(line, "ab");
        EXPECT_EQ(line.taken, "ab");
        EXPECT_LT(woke, 400.0) << "input on the line ends the wait";
        ASSERT_EQ(write(keyboard, "k", 1), 1);
        EXPECT_EQ(poll_keys(1), "k");
        posix_idle_set_line(nullptr);
    });
#endif
}

TEST(posix_console, a_pause_waits_for_the_named_time)
{
    IN_CHILD({
        int keyboard = console_on_a_pipe();
        ASSERT_EQ(write(keyboard, "k", 1), 1);
        double cpu_before = cpu_ms();
        double paused = elapsed_ms([] {
            for (int i = 0; i < 10; ++i) {
                plat_line_wake_in_us(20000);
                plat_pause();
            }
        });
        EXPECT_GE(paused, 200.0);
        EXPECT_LT(paused, 2000.0) << "ten pauses of the longest idle would take 10 s";
        EXPECT_LT(cpu_ms() - cpu_before, paused / 10);
        EXPECT_EQ(poll_keys(1), "k");
    });
}

TEST(posix_console, a_terminate_signal_ends_a_wait_at_once)
{
    IN_CHILD({
        ASSERT_GE(host_on_a_pipe(), 0);
        pid_t self = getpid();
        std::thread sender([self] {
            usleep(100000);
            kill(self, SIGTERM);
        });
        double waited = elapsed_ms([] { plat_kbd_poll(); });
        sender.join();
        EXPECT_LT(waited, 500.0);
        EXPECT_EQ(plat_stop_requested(), 1);
    });
}

TEST(posix_console, terminate_and_hang_up_ask_the_run_to_stop)
{
    for (int number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(number);
        IN_CHILD({
            posix_host_start();
            EXPECT_EQ(plat_stop_requested(), 0);
            raise(number);
            EXPECT_EQ(plat_stop_requested(), 1);
        });
    }
}

TEST(posix_console, traps_ignore_interrupt_and_quit_until_restored)
{
    EXPECT_EXIT(
        {
            posix_host_start();
            plat_traps_set();
            raise(SIGINT);
            raise(SIGQUIT);
            plat_traps_restore();
            raise(SIGINT);
            _exit(0);
        },
        ::testing::KilledBySignal(SIGINT), "");
}

// Started in the background of its terminal, korta leaves the terminal to
// the foreground job: no raw mode and no keys read (either would stop it).
TEST(posix_console, background_job_leaves_the_terminal_alone)
{
    posix_rig::pty keyboard;
    unsigned before = local_flags(keyboard.slave);
    IN_CHILD({
        ASSERT_GE(setsid(), 0);
        int terminal = open(keyboard.slave_name.c_str(), O_RDWR);
        ASSERT_GE(terminal, 0);
        ASSERT_EQ(tcgetpgrp(terminal), getpgrp()) << "the terminal is the session's";
        pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            dup2(terminal, 0);
            posix_console_start();
            bool untouched = local_flags(0) == before;
            bool no_keys = write(keyboard.master, "k", 1) == 1 && poll_keys(20).empty();
            _exit(untouched && no_keys ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(job, &status, WUNTRACED), job);
        if (WIFSTOPPED(status))
            kill(job, SIGKILL);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    });
}

} // namespace
