// The process on a POSIX host: start-up, signals, the console's commands
// and the exit.
//
// A terminate or hang-up signal only raises the stop request, which the
// console poll turns into the run's orderly end; a crash signal, or an
// interrupt or quit signal sent while the traps are not set, puts the
// terminal back before the process dies of it. A closed output pipe is a
// failed write like any other, not a reason to end the run. A command runs
// as a child while this process keeps servicing the line.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_host.h"
#include "platform/posix/posix_idle.h"

namespace {

volatile sig_atomic_t stop_requested;
struct sigaction saved_interrupt;
struct sigaction saved_quit;
bool traps_active;

void on_terminate(int)
{
    stop_requested = 1;
    posix_idle_wake();
}

void on_child(int)
{
    posix_idle_wake();
}

void (*restore_at_fatal)(void);

void on_fatal_signal(int signal_number)
{
    if (restore_at_fatal != nullptr)
        restore_at_fatal();
    posix_terminal_normal();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void handle(int signal_number, void (*handler)(int), int flags)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

void ignore(int signal_number, struct sigaction *saved)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, saved);
}

const char* interpreter(void)
{
    for (const char* name : {"COMSPEC", "SHELL"}) {
        const char* value = getenv(name);
        if (value != nullptr && value[0] != '\0')
            return value;
    }
    return "/bin/sh";
}

// Waits for the child to end, the line serviced meanwhile; a child's end
// wakes the wait at once.
void wait_serving_line(pid_t child)
{
    const int64_t check_ns = 1000000000;
    int status;
    for (;;) {
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR))
            return;
        posix_idle_wait_until(posix_idle_now_ns() + check_ns);
    }
}

// Runs the interpreter and waits for it, the keys' signals ignored here
// meanwhile (they belong to the command).
void run_interpreter(const char* shell, const std::string& command)
{
    struct sigaction old_interrupt, old_quit;
    ignore(SIGINT, &old_interrupt);
    ignore(SIGQUIT, &old_quit);
    pid_t child = fork();
    if (child == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        if (command.empty())
            execl(shell, shell, static_cast<char *>(nullptr));
        else
            execl(shell, shell, "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    if (child > 0)
        wait_serving_line(child);
    sigaction(SIGINT, &old_interrupt, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
}

} // namespace

void posix_host_start(void)
{
    posix_console_start();
    atexit(posix_terminal_normal);
    handle(SIGTERM, on_terminate, 0);
    handle(SIGHUP, on_terminate, 0);
    handle(SIGPIPE, SIG_IGN, 0);
    handle(SIGCHLD, on_child, SA_RESTART | SA_NOCLDSTOP);
    for (int fatal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGINT, SIGQUIT})
        handle(fatal, on_fatal_signal, SA_RESETHAND);
}

void posix_at_fatal_signal(void (*restore)(void))
{
    restore_at_fatal = restore;
}

void plat_run_command(const char* text)
{
    std::string command = text;
    if (!command.empty() && command.back() == '\r')
        command.pop_back();
    posix_stdout_flush();
    posix_terminal_normal();
    run_interpreter(interpreter(), command);
    posix_terminal_raw();
}

void plat_exit(int16_t code)
{
    posix_terminal_normal();
    posix_stdout_flush();
    exit(code);
}

void plat_traps_set(void)
{
    if (traps_active)
        return;
    ignore(SIGINT, &saved_interrupt);
    ignore(SIGQUIT, &saved_quit);
    traps_active = true;
}

void plat_traps_restore(void)
{
    if (!traps_active)
        return;
    sigaction(SIGINT, &saved_interrupt, nullptr);
    sigaction(SIGQUIT, &saved_quit, nullptr);
    traps_active = false;
}

int16_t plat_stop_requested(void)
{
    return stop_requested != 0 ? 1 : 0;
}

uint16_t plat_machine_code(void)
{
    return 0x5000;
}
