// Commands from the console: the interpreter chosen, the text handed over,
// and the terminal in its normal mode while the command runs.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>

#include "platform/platform.h"
#include "platform/posix/posix_host.h"
#include "posix_rig.h"

namespace {

using posix_rig::local_flags;

// Checks how plat_run_command starts an interpreter and what state the command finds. This script
// stands in as interpreter in the first test: it writes each argument followed by a bar to
// args.txt in the current directory, so "-c" and "copy a b" give "-c|copy a b|". The other tests
// start the host in a child process and let a real shell report its terminal mode and ignored
// signals through a file.
const char recorder[] = "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > args.txt\n";

// Null removes the variable, while "" leaves it set but empty; the table needs both.
void set_or_unset(const char* name, const char* value)
{
    if (value == nullptr)
        unsetenv(name);
    else
        setenv(name, value, 1);
}

TEST(posix_command, interpreter_and_text)
{
    posix_rig::work_dir dir;
    dir.write("rec", recorder);
    chmod("rec", 0755);
    std::string rec = std::filesystem::current_path().string() + "/rec";
    // COMSPEC goes before SHELL, and an empty COMSPEC counts as none. The closing CR is not handed
    // over. Empty text still starts the interpreter, but without arguments, so args.txt exists and
    // is empty.
    struct command_case {
        const char* comspec;
        const char* shell;
        const char* text;
        const char* args; // what the interpreter was given
    } cases[] = {
        {rec.c_str(), "/bin/false", "copy a b\r", "-c|copy a b|"},
        {nullptr, rec.c_str(), "dir", "-c|dir|"},
        {"", rec.c_str(), "echo 'x y'\r", "-c|echo 'x y'|"},
        {rec.c_str(), nullptr, "", ""},
    };
    for (const command_case& c : cases) {
        SCOPED_TRACE(c.text);
        // Without this, a row whose interpreter never ran could pass on the previous row's file.
        unlink("args.txt");
        set_or_unset("COMSPEC", c.comspec);
        set_or_unset("SHELL", c.shell);
        plat_run_command(c.text);
        EXPECT_EQ(dir.read("args.txt"), c.args);
    }
    // With neither variable set, a shell must still be found.
    unsetenv("COMSPEC");
    unsetenv("SHELL");
    plat_run_command("echo by sh > sh.txt\r");
    EXPECT_EQ(dir.read("sh.txt"), "by sh\n");
}

TEST(posix_command, terminal_is_normal_while_the_command_runs)
{
    posix_rig::work_dir dir;
    posix_rig::pty keyboard;
    EXPECT_EXIT(
        {
            dup2(keyboard.slave, 0);
            unsetenv("COMSPEC");
            setenv("SHELL", "/bin/sh", 1);
            posix_host_start();
            plat_run_command("stty -a > mode.txt\r");
            bool raw_again = (local_flags(0) & (ECHO | ICANON)) == 0;
            _exit(raw_again ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    std::string mode = dir.read("mode.txt");
    // stty writes "-icanon" for a mode that is off, so the leading space matters. The space after
    // echo keeps echoe and echok from matching.
    EXPECT_NE(mode.find(" icanon"), std::string::npos) << mode;
    EXPECT_NE(mode.find(" echo "), std::string::npos) << mode;
}

// A command gets the signals' default actions back, whatever korta ignores.
TEST(posix_command, command_runs_with_default_signal_actions)
{
    posix_rig::work_dir dir;
    EXPECT_EXIT(
        {
            unsetenv("COMSPEC");
            setenv("SHELL", "/bin/sh", 1);
            posix_host_start();
            plat_traps_set();
            plat_run_command("grep SigIgn /proc/$$/status > ignored.txt\r");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::string line = dir.read("ignored.txt");
    ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
    // Skips "SigIgn:" and reads the hexadecimal mask; stoull passes over the tab. Signal n is bit
    // n - 1, so SIGINT (2) is 0x2 and SIGPIPE (13) is 0x1000. Ignored signals stay ignored across
    // exec, so they have to be reset before the command starts.
    unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
    for (int number : {SIGINT, SIGQUIT, SIGPIPE})
        EXPECT_EQ(ignored & (1ull << (number - 1)), 0u) << "signal " << number;
}

} // namespace
