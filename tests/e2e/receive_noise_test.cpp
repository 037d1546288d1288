// A reception waiting for its start code costs what a wait costs, whatever
// the peer sends meanwhile: megabytes of noise before the first "%" are
// read in the device's own chunks, not a system call a byte.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "harness.h"

namespace {

// The read system calls a process has made so far (its /proc io counters),
// or -1 when they cannot be read.
long read_calls(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long value = 0;
    while (io >> key >> value)
        if (key == "syscr:")
            return value;
    return -1;
}

// Writes all of bytes to fd, waiting while the pseudo-terminal is full.
bool write_all(int fd, const std::string& bytes)
{
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
    }
    return true;
}

TEST(ReceiveNoise, NoiseBeforeTheStartCodeIsReadInChunks)
{
    if (read_calls(getpid()) < 0)
        GTEST_SKIP() << "this system does not count a process's read calls (/proc/PID/io)";
    e2e::work_dir dir;
    int master = -1;
    int slave = -1;
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    termios t{};
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int quiet = open("/dev/null", O_RDWR);
        int screen = open((dir.path() + "/screen.txt").c_str(), O_WRONLY | O_CREAT, 0644);
        dup2(quiet, 0);
        dup2(screen, 1);
        dup2(screen, 2);
        if (chdir(dir.path().c_str()) != 0)
            _exit(126);
        std::string line = std::string("--line=") + name;
        execl(e2e::korta_path(), "korta", "-b38400", "-r", line.c_str(), "RECV.NC",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // korta's open clears ICANON, which the slave starts with; its open
    // also discards what came before, so the noise waits for it.
    bool opened = false;
    for (int i = 0; i < 2000 && !opened; ++i) {
        termios now{};
        opened = tcgetattr(slave, &now) == 0 && (now.c_lflag & ICANON) == 0;
        if (!opened)
            usleep(5000);
    }
    ASSERT_TRUE(opened) << "korta did not open the line";
    usleep(100000);
    const size_t noise_bytes = 1 << 20;
    const long reads_before = read_calls(pid);
    ASSERT_TRUE(write_all(master, std::string(noise_bytes, '\0')));
    ASSERT_TRUE(write_all(master, "%\nG01X1.\nM30\n%\n"));
    siginfo_t info{};
    for (int i = 0; i < 600; ++i) {
        info = siginfo_t{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            break;
        char sink[4096];
        while (read(master, sink, sizeof sink) > 0) {
        }
        usleep(50000);
    }
    const long reads = read_calls(pid) - reads_before;
    if (info.si_pid != pid)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    close(slave);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << e2e::read_file(dir.path() + "/screen.txt");
    EXPECT_EQ(dir.read("RECV.NC"), "%\r\nG01X1.\r\nM30\r\n%") << "the noise was not stored";
    EXPECT_GT(reads, 0);
    EXPECT_LE(reads, static_cast<long>(noise_bytes / 64))
        << "one read of the line for every " << noise_bytes / (reads > 0 ? reads : 1)
        << " bytes of noise";
}

}  // namespace
