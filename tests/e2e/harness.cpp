// Child processes for the end-to-end tests: ncsim on pipes, korta on a
// pseudo-terminal.
#include "harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace e2e {

namespace {

void set_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what fd has into out. Returns false at the end of the stream.
bool read_some(int fd, std::string& out)
{
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0)
            return false;
        return errno == EAGAIN || errno == EINTR;
    }
}

// Waits up to timeout_ms for any of fds to be readable.
void wait_readable(const std::vector<int>& fds, int timeout_ms)
{
    std::vector<pollfd> p;
    for (int fd : fds)
        if (fd >= 0)
            p.push_back({fd, POLLIN, 0});
    if (p.empty()) {
        usleep(static_cast<useconds_t>(timeout_ms) * 1000);
        return;
    }
    poll(p.data(), p.size(), timeout_ms);
}

std::vector<char*> c_args(const std::string& argv0, const std::vector<std::string>& args)
{
    std::vector<char*> v;
    v.push_back(const_cast<char*>(argv0.c_str()));
    for (const std::string& a : args)
        v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    return v;
}

int exit_code_of(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return -2;
}

void kill_and_reap(pid_t pid)
{
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

std::map<std::string, std::string> parse_summary(const std::string& out)
{
    std::map<std::string, std::string> summary;
    size_t at = out.find("ncsim summary\n");
    if (at == std::string::npos)
        return summary;
    std::istringstream lines(out.substr(at));
    std::string line;
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            summary[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return summary;
}

}  // namespace

namespace {

// The waits are bounds against a hang, not measures of speed. korta.exe
// under wine goes through wine's server for every call, which a loaded
// machine slows far more than korta itself: its waits are three times as
// long.
int64_t wait_limit_ns(int timeout_ms)
{
    int64_t scale = korta_is_native() ? 1 : 3;
    return scale * timeout_ms * 1000000LL;
}

int64_t deadline_after(int timeout_ms) { return now_ns() + wait_limit_ns(timeout_ms); }

// A wait on korta ends at its limit only once korta's screen has stood
// still that long: a machine whose processors are taken from it slows a
// transfer down, and a hang shows nothing new. No wait takes more than
// four limits in all.
class progress_deadline {
public:
    progress_deadline(int timeout_ms, size_t screen_size)
        : limit_ns_(wait_limit_ns(timeout_ms)), started_ns_(now_ns()), moved_ns_(started_ns_),
          seen_(screen_size)
    {
    }
    bool passed(size_t screen_size)
    {
        const int64_t now = now_ns();
        if (screen_size != seen_) {
            seen_ = screen_size;
            moved_ns_ = now;
        }
        return now - moved_ns_ > limit_ns_ || now - started_ns_ > 4 * limit_ns_;
    }

private:
    int64_t limit_ns_, started_ns_, moved_ns_;
    size_t seen_;
};

}  // namespace

// KORTA_E2E_KORTA in the environment runs another korta through the same
// cases (korta.exe under wine, tests/win32).
const char* korta_path()
{
    const char* other = getenv("KORTA_E2E_KORTA");
    return other != nullptr && other[0] != '\0' ? other : KORTA_E2E_KORTA;
}
const char* ncsim_path() { return KORTA_E2E_NCSIM; }
bool korta_is_native() { return strcmp(korta_path(), KORTA_E2E_KORTA) == 0; }

int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string plain(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E))
                ++i;
            continue;
        }
        if (text[i] != '\r')
            out.push_back(text[i]);
    }
    return out;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- work_dir -----------------------------------------------------------

work_dir::work_dir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "korta-e2e-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr)
        path_ = buf.data();
}

work_dir::~work_dir()
{
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

void work_dir::write(const std::string& name, const std::string& bytes) const
{
    std::ofstream(path_ + "/" + name, std::ios::binary) << bytes;
}

// ---- ncsim --------------------------------------------------------------

ncsim::~ncsim()
{
    if (pid_ > 0)
        kill_and_reap(pid_);
    for (int fd : {in_, out_fd_, err_fd_})
        if (fd >= 0)
            close(fd);
}

namespace {

// ncsim's bounds on each step are bounds against a hang. korta.exe under
// wine may take long to start and to answer on a loaded machine (every wine
// process of the test run goes through one server, and they start
// together): unless the case names its own, they are a minute for it.
std::vector<std::string> step_bounds_for_korta(std::vector<std::string> args)
{
    if (korta_is_native())
        return args;
    for (const char* bound : {"--step-timeout", "--read-timeout"}) {
        if (std::find(args.begin(), args.end(), bound) == args.end()) {
            args.push_back(bound);
            args.push_back("60000");
        }
    }
    return args;
}

}  // namespace

bool ncsim::start(const std::vector<std::string>& case_args)
{
    const std::vector<std::string> args = step_bounds_for_korta(case_args);
    // Standard error goes to a file: a long trace must never block ncsim.
    int in_pipe[2], out_pipe[2];
    std::string err_name =
        (std::filesystem::temp_directory_path() / "korta-ncsim-err-XXXXXX").string();
    std::vector<char> name(err_name.begin(), err_name.end());
    name.push_back('\0');
    int err_file = mkstemp(name.data());
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || err_file < 0) {
        err_ = "pipe or temporary file failed";
        return false;
    }
    unlink(name.data());
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_file, 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_file})
            close(fd);
        std::vector<char*> argv = c_args("ncsim", args);
        execv(ncsim_path(), argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    in_ = in_pipe[1];
    out_fd_ = out_pipe[0];
    err_fd_ = err_file;
    set_nonblock(out_fd_);
    signal(SIGPIPE, SIG_IGN);
    int64_t end = now_ns() + 5000000000LL;
    while (out_.find('\n') == std::string::npos) {
        if (now_ns() > end || pid_ <= 0) {
            error();
            err_ += "\n(ncsim gave no path)";
            return false;
        }
        drain(50);
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exit_code_ = exit_code_of(status);
            drain(0);
        }
    }
    path_ = out_.substr(0, out_.find('\n'));
    return true;
}

void ncsim::drain(int timeout_ms)
{
    wait_readable({out_fd_}, timeout_ms);
    if (out_fd_ >= 0 && !read_some(out_fd_, out_)) {
        close(out_fd_);
        out_fd_ = -1;
    }
}

const std::string& ncsim::error()
{
    // pread from the start: the file offset belongs to the child's writes.
    if (err_fd_ >= 0) {
        std::string all;
        char buf[4096];
        ssize_t n;
        off_t at = 0;
        while ((n = pread(err_fd_, buf, sizeof buf, at)) > 0) {
            all.append(buf, static_cast<size_t>(n));
            at += n;
        }
        err_ = all;
    }
    return err_;
}

void ncsim::command(const std::string& line)
{
    if (in_ < 0)
        return;
    std::string text = line + "\n";
    ssize_t n = write(in_, text.data(), text.size());
    (void)n;
}

bool ncsim::wait_output(const std::string& text, int timeout_ms)
{
    int64_t end = deadline_after(timeout_ms);
    while (out_.find(text) == std::string::npos) {
        if (now_ns() > end || out_fd_ < 0)
            return false;
        drain(20);
    }
    return true;
}

std::map<std::string, std::string> ncsim::collect(int timeout_ms)
{
    int64_t end = deadline_after(timeout_ms);
    while (pid_ > 0) {
        drain(20);
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exit_code_ = exit_code_of(status);
            break;
        }
        if (now_ns() > end)
            return {};
    }
    while (out_fd_ >= 0)
        drain(20);
    return parse_summary(out_);
}

std::map<std::string, std::string> ncsim::finish(int timeout_ms)
{
    command("quit");
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
    return collect(timeout_ms);
}

std::map<std::string, std::string> ncsim::wait_exit(int timeout_ms)
{
    return collect(timeout_ms);
}

// ---- korta --------------------------------------------------------------

korta::~korta()
{
    if (pid_ > 0)
        kill_and_reap(pid_);
    if (master_ >= 0)
        close(master_);
}

bool korta::start(const std::string& dir, const std::vector<std::string>& args,
                  const std::vector<std::string>& extra_env)
{
    dir_ = dir;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0)
        return false;
    if (pid_ == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        setenv("TERM", "xterm", 1);
        for (const std::string& e : extra_env)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv = c_args("korta", args);
        execv(korta_path(), argv.data());
        _exit(127);
    }
    set_nonblock(master_);
    return true;
}

void korta::drain(int timeout_ms)
{
    if (master_ < 0)
        return;
    wait_readable({master_}, timeout_ms);
    if (!read_some(master_, screen_)) {
        close(master_);
        master_ = -1;
    }
}

void korta::type(const std::string& keys)
{
    if (master_ < 0)
        return;
    ssize_t n = write(master_, keys.data(), keys.size());
    (void)n;
}

const std::string& korta::screen()
{
    drain(0);
    return screen_;
}

bool korta::wait_screen(const std::string& text, int timeout_ms, size_t from)
{
    progress_deadline end(timeout_ms, screen_.size());
    for (;;) {
        std::string p = plain(screen_);
        if (p.size() > from && p.find(text, from) != std::string::npos)
            return true;
        if (end.passed(screen_.size()) || master_ < 0)
            return false;
        drain(20);
    }
}

int korta::wait_exit(int timeout_ms)
{
    if (pid_ <= 0)
        return -1;
    progress_deadline end(timeout_ms, screen_.size());
    for (;;) {
        int status = 0;
        rusage usage{};
        pid_t r = wait4(pid_, &status, WNOHANG, &usage);
        if (r == pid_) {
            exit_ns_ = now_ns();
            cpu_seconds_ = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
            pid_ = -1;
            // An EIO from the master after the exit ends what is left to read.
            for (int i = 0; i < 50 && master_ >= 0; ++i)
                drain(1);
            return exit_code_of(status);
        }
        if (end.passed(screen_.size())) {
            kill_and_reap(pid_);
            pid_ = -1;
            return -1;
        }
        drain(5);
    }
}

}  // namespace e2e
