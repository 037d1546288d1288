// korta's standard streams as its parent leaves them: a closed standard
// input, output or error is held by /dev/null, so a waiting tape server
// stays idle and its send is whole; and the monitor's echo of a program
// that carries terminal escapes is escaped on a terminal and byte for byte
// on a pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "protocol_b_e2e.h"

namespace {

// Where a child's standard descriptor goes: closed, /dev/null, a file of the
// work directory, or a given descriptor (a pipe's or a terminal's end).
struct stream_plan {
    enum kind { CLOSED, DEV_NULL, FILE, DESCRIPTOR } how;
    std::string file;
    int fd;
};

// korta started with its standard descriptors as planned, the others closed.
pid_t start_korta(const std::string& dir, const std::vector<std::string>& args,
                  const stream_plan (&plan)[3])
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (chdir(dir.c_str()) != 0)
        _exit(126);
    int ready[3];
    for (int fd = 0; fd < 3; ++fd) {
        const stream_plan& p = plan[fd];
        int flags = fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
        if (p.how == stream_plan::DEV_NULL)
            ready[fd] = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        else if (p.how == stream_plan::FILE)
            ready[fd] = open(p.file.c_str(), flags, 0644);
        else if (p.how == stream_plan::DESCRIPTOR)
            ready[fd] = p.fd;
        else
            ready[fd] = -1;
        // Well above the standard ones, so that no dup2 below overwrites it.
        if (ready[fd] >= 0)
            ready[fd] = fcntl(ready[fd], F_DUPFD, 100 + fd);
    }
    for (int fd = 0; fd < 3; ++fd) {
        if (ready[fd] >= 0)
            dup2(ready[fd], fd);
        else
            close(fd);
    }
    closefrom(3);
    std::vector<char*> argv{const_cast<char*>("korta")};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(e2e::korta_path(), argv.data());
    _exit(127);
}

// Waits until the process has the line open, up to timeout_ms.
bool wait_line_open(pid_t pid, const std::string& line, int timeout_ms)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
    int64_t end = e2e::now_ns() + static_cast<int64_t>(timeout_ms) * 1000000;
    do {
        for (int fd = 3; fd < 64; ++fd) {
            char target[256];
            ssize_t len = readlink((dir + std::to_string(fd)).c_str(), target, sizeof target);
            if (len > 0 && std::string(target, static_cast<size_t>(len)) == line)
                return true;
        }
        usleep(20000);
    } while (e2e::now_ns() < end);
    return false;
}

// Waits until ncsim's trace (--trace) counts count bytes from korta, up to
// timeout_ms.
void wait_received(e2e::ncsim& sim, size_t count, int timeout_ms)
{
    int64_t end = e2e::now_ns() + static_cast<int64_t>(timeout_ms) * 1000000;
    for (;;) {
        const std::string& trace = sim.error();
        size_t seen = 0;
        for (size_t at = trace.find(" rx "); at != std::string::npos;
             at = trace.find(" rx ", at + 1))
            ++seen;
        if (seen >= count || e2e::now_ns() >= end)
            return;
        usleep(20000);
    }
}

// The processor time (user and system) of a running process, in clock ticks.
long cpu_ticks(pid_t pid)
{
    std::string stat = e2e::read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t end_of_name = stat.rfind(')');
    if (end_of_name == std::string::npos)
        return -1;
    // Fields after the name: state is field 3; utime and stime 14 and 15.
    long utime = 0, stime = 0;
    if (sscanf(stat.c_str() + end_of_name + 2,
               "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime) != 2)
        return -1;
    return utime + stime;
}

std::string descriptor_target(pid_t pid, int fd)
{
    char target[256];
    std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
    return len < 0 ? "" : std::string(target, static_cast<size_t>(len));
}

// A korta that a failed assertion leaves running is killed.
struct korta_child {
    pid_t pid = -1;
    ~korta_child()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

int stop_and_reap(pid_t pid)
{
    kill(pid, SIGTERM);
    int status = 0;
    for (int waited = 0; waited < 10000; waited += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

TEST(StandardStreams, AClosedStandardDescriptorChangesNothing)
{
    const std::string program = pb::head_lines(pb::sample("genes-encoder.ngc"), 1500);
    const std::set<int> cases[] = {{0}, {1}, {2}, {0, 1, 2}};
    for (const std::set<int>& closed : cases) {
        std::string name = "closed";
        for (int fd : closed)
            name += " " + std::to_string(fd);
        SCOPED_TRACE(name);
        e2e::work_dir dir;
        dir.write("PROG.NC", pb::with_crlf("%\n" + program) + "%");
        e2e::ncsim sim;
        ASSERT_TRUE(sim.start({"--speed", "38400", "--flow", "none", "--no-start-dc1", "--trace",
                               "--store", dir.path() + "/raw.bin"}))
            << sim.error();
        stream_plan plan[3] = {{stream_plan::DEV_NULL, "", -1},
                               {stream_plan::FILE, dir.path() + "/out.txt", -1},
                               {stream_plan::FILE, dir.path() + "/screen.txt", -1}};
        for (int fd : closed)
            plan[fd].how = stream_plan::CLOSED;
        korta_child child;
        pid_t pid = child.pid = start_korta(
            dir.path(), {"-s", "-n", "-o", "-b38400", "--line=" + sim.path(), "PROG.NC"}, plan);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_line_open(pid, sim.path(), 5000));
        for (int fd : closed)
            EXPECT_EQ(descriptor_target(pid, fd), "/dev/null") << "descriptor " << fd;

        // The waiting server takes next to no processor time: a wait that
        // never blocks would take the whole of it.
        const long hz = sysconf(_SC_CLK_TCK);
        int64_t start_ns = e2e::now_ns();
        long before = cpu_ticks(pid);
        sleep(2);
        long after = cpu_ticks(pid);
        double seconds = static_cast<double>(e2e::now_ns() - start_ns) / 1e9;
        ASSERT_GE(before, 0);
        EXPECT_LE(static_cast<double>(after - before), seconds * static_cast<double>(hz) / 4)
            << (after - before) << " ticks in " << seconds << " s";

        // The controller's DC1 asks for the program: all of it arrives.
        sim.command("send-hex 11");
        const std::string sent = pb::iso("%\n" + program + "%");
        wait_received(sim, sent.size(), 20000);
        EXPECT_EQ(stop_and_reap(pid), 2) << dir.read("korta.LOG");
        child.pid = -1;
        sim.finish();
        const std::string raw = dir.read("raw.bin");
        ASSERT_GE(raw.size(), sent.size());
        EXPECT_TRUE(raw.compare(0, sent.size(), sent) == 0);
        EXPECT_EQ(raw.find_first_not_of('\0', sent.size()), std::string::npos);
        EXPECT_NE(dir.read("korta.LOG").find("SEND(B) NO_SUB MODE END PROG.NC"), std::string::npos)
            << dir.read("korta.LOG");
        if (closed.count(1) == 0) {
            EXPECT_NE(dir.read("out.txt").find(program), std::string::npos)
                << "the monitor's echo is missing";
        }
        if (closed.count(2) == 0) {
            EXPECT_NE(dir.read("screen.txt").find("*** STOP ***"), std::string::npos);
        }
    }
}

// What a reader of the master end gets until korta ends.
std::string read_until_exit(int fd, pid_t pid, int* code)
{
    std::string got;
    int status = 0;
    bool ended = false;
    int64_t end = e2e::now_ns() + 30 * int64_t{1000000000};
    while (e2e::now_ns() < end) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
            char buf[4096];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, static_cast<size_t>(n));
                continue;
            }
        }
        if (ended)
            break;
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    *code = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return got;
}

TEST(StandardStreams, MonitorEchoIsEscapedOnATerminalOnly)
{
    const std::string program = "O1 (\x1B]0;OWNED\x07)\nG01 X1\x1B[2J\nG01 Y\xC2\x9BJ\n";
    const std::string echo = "%\n" + program + "%";
    std::string escaped;
    for (unsigned char c : echo) {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02X", c);
        bool kept = (c >= 0x20 && c < 0x7F) || c == '\n';
        escaped += kept ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    for (bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        e2e::work_dir dir;
        dir.write("evil.nc", program);
        e2e::ncsim sim;
        ASSERT_TRUE(sim.start({"--role", "tape", "--speed", "38400", "--flow", "none", "--no-stdin",
                               "--wait-open", "--code", "ascii", "--punch", dir.path() + "/evil.nc",
                               "--wait-closed"}))
            << sim.error();
        int reader = -1, writer = -1;
        if (terminal) {
            ASSERT_EQ(openpty(&reader, &writer, nullptr, nullptr, nullptr), 0);
            termios raw;
            tcgetattr(writer, &raw);
            cfmakeraw(&raw);  // the bytes as korta wrote them, no CR added
            tcsetattr(writer, TCSANOW, &raw);
        } else {
            int ends[2];
            ASSERT_EQ(pipe(ends), 0);
            reader = ends[0];
            writer = ends[1];
        }
        stream_plan plan[3] = {{stream_plan::DEV_NULL, "", -1},
                               {stream_plan::DESCRIPTOR, "", writer},
                               {stream_plan::FILE, dir.path() + "/screen.txt", -1}};
        pid_t pid = start_korta(
            dir.path(), {"-r", "-o", "-a", "-b38400", "--line=" + sim.path(), "R.NC"}, plan);
        ASSERT_GT(pid, 0);
        close(writer);
        int code = -1;
        std::string out = read_until_exit(reader, pid, &code);
        close(reader);
        EXPECT_EQ(code, 0) << dir.read("screen.txt");
        sim.wait_exit(10000);
        if (terminal) {
            EXPECT_EQ(out, escaped);
            EXPECT_EQ(out.find_first_of("\x1B\x07\x9B"), std::string::npos);
        } else {
            EXPECT_EQ(out, echo);
        }
        // The file holds what the controller punched, whatever the echo.
        EXPECT_EQ(dir.read("R.NC"), pb::with_crlf("%\n" + program) + "%");
    }
}

}  // namespace
