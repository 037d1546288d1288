// Test tools of the POSIX host tests: a temporary working directory, a pseudo
// terminal, a child process with its standard streams under control, and
// waits with a time limit.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace posix_rig {

// Creates and enters a fresh directory; leaves and removes it at the end.
class work_dir {
public:
    work_dir();
    ~work_dir();
    work_dir(const work_dir &) = delete;
    work_dir &operator=(const work_dir &) = delete;
    void write(const std::string &name, const std::string &bytes) const;
    std::string read(const std::string &name) const; // "<missing>" if none

private:
    std::string path_, previous_;
};

// A pseudo terminal pair, both ends open.
struct pty {
    pty();
    ~pty();
    int master = -1;
    int slave = -1;
    std::string slave_name;
};

// What a child run gave.
struct run_result {
    int code = -1;   // exit code, or -1 when killed
    int signal = 0;  // the signal that killed it
    std::string out; // standard output
    std::string err; // standard error
};

// A running korta process: standard input is stdin_fd (or a pipe the test
// writes with send() when stdin_fd is -1), the outputs go to files.
class korta_process {
public:
    korta_process(const std::vector<std::string> &args, int stdin_fd = -1);
    ~korta_process();
    void send(const std::string &bytes);
    void close_input();
    void signal(int number);
    // Waits up to seconds; kills the process if it has not ended by then.
    run_result wait(int seconds = 10);

private:
    int pid_ = -1;
    int input_ = -1;
    bool waited_ = false;
};

// The termios local flags of a terminal descriptor.
unsigned local_flags(int fd);

// Reads what the terminal's far end has, waiting up to ms for more.
std::string read_available(int fd, int ms);

// Milliseconds a call of body takes.
double elapsed_ms(const std::function<void()> &body);

} // namespace posix_rig
