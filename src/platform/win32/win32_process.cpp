// The process on a Windows host: start-up, the control handler, the
// console's commands and the exit.
//
// Ctrl-C comes as a key byte (the console's processed input is off); a
// Ctrl-Break is harmless while the traps are set and otherwise ends the
// process with the console put back. Closing the window, a log-off or a
// shutdown raises the stop request, which the console poll turns into the
// run's orderly end within the grace Windows gives. A crash puts the
// console back before the process dies of it. A command runs as a child
// while this process keeps servicing the line.
#include <stdlib.h>
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/win32_host.h"
#include "platform/win32/win32_idle.h"

namespace {

volatile LONG stop_requested;
volatile LONG traps_active;
volatile LONG command_running;      // the keys' events belong to the command
const DWORD close_grace_ms = 4000;  // Windows ends the process after 5 s

BOOL WINAPI on_control(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        if (traps_active != 0 || command_running != 0)
            return TRUE;
        win32_console_normal();
        return FALSE;
    }
    win32_console_normal();
    InterlockedExchange(&stop_requested, 1);
    win32_idle_wake();
    Sleep(close_grace_ms);
    return TRUE;
}

LONG WINAPI on_crash(EXCEPTION_POINTERS*)
{
    win32_console_normal();
    return EXCEPTION_CONTINUE_SEARCH;
}

std::string interpreter(void)
{
    const char* value = getenv("COMSPEC");
    return value != nullptr && value[0] != '\0' ? value : "cmd.exe";
}

// Runs the command line and waits for it, the line serviced meanwhile.
void run_and_wait(std::string command_line)
{
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    InterlockedExchange(&command_running, 1);
    if (CreateProcessA(nullptr, &command_line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &child)) {
        const int64_t check_ns = 1000000000;
        while (WaitForSingleObject(child.hProcess, 0) == WAIT_TIMEOUT)
            win32_idle_wait_until(win32_now_ns() + check_ns, child.hProcess);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
    InterlockedExchange(&command_running, 0);
}

}  // namespace

void win32_host_start(void)
{
    win32_idle_start();
    win32_console_start();
    atexit(win32_console_normal);
    SetConsoleCtrlHandler(on_control, TRUE);
    SetUnhandledExceptionFilter(on_crash);
}

void plat_run_command(const char* text)
{
    std::string command = text;
    if (!command.empty() && command.back() == '\r')
        command.pop_back();
    std::string command_line;
    command_line.append("\"").append(interpreter()).append("\"");
    if (!command.empty())
        command_line.append(" /c ").append(command);
    win32_stdout_flush();
    win32_console_normal();
    run_and_wait(command_line);
    win32_console_raw();
}

void plat_exit(int16_t code)
{
    win32_console_normal();
    win32_stdout_flush();
    exit(code);
}

void plat_traps_set(void)
{
    InterlockedExchange(&traps_active, 1);
}

void plat_traps_restore(void)
{
    InterlockedExchange(&traps_active, 0);
}

int16_t plat_stop_requested(void)
{
    return stop_requested != 0 ? 1 : 0;
}

uint16_t plat_machine_code(void)
{
    return 0x5700;
}
