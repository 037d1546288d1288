/*
 * Runs korta as a child process and looks at it from outside. A work_dir makes a fresh directory
 * current, the child inherits it, and its outputs land there as run.out and run.err, which wait()
 * reads back once the child has ended. A test therefore creates its work_dir before the
 * korta_process and stays in that directory until wait() has returned.
 */
#include "posix_rig.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace posix_rig {

work_dir::work_dir()
{
    previous_ = std::filesystem::current_path().string();
    // mkdtemp() writes the final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/korta-posix-XXXXXX";
    path_ = mkdtemp(tmpl);
    std::filesystem::current_path(path_);
}

work_dir::~work_dir()
{
    std::filesystem::current_path(previous_);
    // With an error_code, remove_all() reports a failure here instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void work_dir::write(const std::string &name, const std::string &bytes) const
{
    std::ofstream(path_ + "/" + name, std::ios::binary) << bytes;
}

std::string work_dir::read(const std::string &name) const
{
    std::ifstream f(path_ + "/" + name, std::ios::binary);
    if (!f)
        return "<missing>";
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

pty::pty()
{
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        ADD_FAILURE() << "openpty failed";
    // Both ends stay the test's own: a korta started meanwhile must not hold
    // them open (closing the master would not hang the line up, and a
    // descriptor korta leaks could not be told from the test's).
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    slave_name = name;
}

pty::~pty()
{
    close(master);
    close(slave);
}

korta_process::korta_process(const std::vector<std::string> &args, int stdin_fd)
{
    int in_pipe[2] = {-1, -1};
    if (stdin_fd < 0 && pipe(in_pipe) != 0)
        ADD_FAILURE() << "pipe failed";
    pid_ = fork();
    if (pid_ == 0) {
        // The copy that dup2() makes does not inherit close-on-exec, so a pty's slave passed as
        // stdin_fd survives the exec as descriptor 0.
        dup2(stdin_fd >= 0 ? stdin_fd : in_pipe[0], 0);
        int out = open("run.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("run.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char *> argv;
        static std::string program = KORTA_BINARY;
        argv.push_back(program.data());
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv() fails. _exit() skips the exit handlers and stdio buffers
        // copied from the test, and the 127 shows up as result.code.
        _exit(127);
    }
    if (stdin_fd < 0) {
        close(in_pipe[0]);
        input_ = in_pipe[1];
    }
}

korta_process::~korta_process()
{
    if (!waited_)
        wait(1);
    close_input();
}

void korta_process::send(const std::string &bytes)
{
    // A short write fails too. ASSERT_EQ leaves only send(), so the calling test runs on.
    ASSERT_EQ(write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

void korta_process::close_input()
{
    if (input_ >= 0)
        close(input_);
    input_ = -1;
}

void korta_process::signal(int number)
{
    kill(pid_, number);
}

run_result korta_process::wait(int seconds)
{
    run_result result;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // With WNOHANG, waitpid() gives 0 while the child still runs, so the loop looks again every 5
    // ms until the deadline.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "korta did not end in time";
            kill(pid_, SIGKILL);
            // SIGKILL cannot be caught, so this blocking call returns soon, and result.signal then
            // reports the kill.
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    waited_ = true;
    if (WIFEXITED(status))
        result.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    std::ifstream out("run.out", std::ios::binary), err("run.err", std::ios::binary);
    std::ostringstream o, e;
    o << out.rdbuf();
    e << err.rdbuf();
    result.out = o.str();
    result.err = e.str();
    return result;
}

unsigned local_flags(int fd)
{
    struct termios t;
    // A descriptor that is no terminal gives 0, the same as a terminal with no local flag set.
    if (tcgetattr(fd, &t) != 0)
        return 0;
    return static_cast<unsigned>(t.c_lflag);
}

std::string read_available(int fd, int ms)
{
    std::string got;
    struct pollfd p = {fd, POLLIN, 0};
    // The limit applies to each silence, not to the whole call: every chunk read starts a new wait
    // of ms.
    while (poll(&p, 1, ms) > 0) {
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

double elapsed_ms(const std::function<void()> &body)
{
    auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace posix_rig
