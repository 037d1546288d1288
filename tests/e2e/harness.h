// End-to-end runs of korta against ncsim, the simulated controller.
//
// A test starts ncsim (e2e::ncsim), which makes a pseudo-terminal pair and
// tells its slave path; then starts korta (e2e::korta) on that path, in a
// temporary directory of its own, with its standard input, output and
// error on a second pseudo-terminal, so that keys can be typed and the
// screen reads as the operator would see it. Every wait has a timeout (a
// bound against a hang; three times as long for a korta that is not this
// build's own, such as korta.exe under wine); a process still running when
// its object goes away is killed.
//
//   e2e::work_dir   a fresh temporary directory (removed afterwards)
//   e2e::ncsim      start(args), path(), command(line), wait_output(text),
//                   finish() -> summary
//   e2e::korta      start(dir, args), type(keys), wait_screen(text),
//                   wait_exit(), exit_ns(), cpu_seconds(), screen(),
//                   plain_screen(), log()
//   e2e::plain      a screen text without escape sequences and CRs
//
// Example:
//   e2e::work_dir dir;
//   e2e::ncsim sim;
//   ASSERT_TRUE(sim.start({"--speed", "9600", "--flow", "dc"}));
//   e2e::korta k;
//   ASSERT_TRUE(k.start(dir.path(), {"-b9600", "-s", "--line=" + sim.path()}));
//   ASSERT_TRUE(k.wait_screen("PROTOCOL-B (SERVER)"));
//   k.type("\x18");
//   ASSERT_TRUE(k.wait_screen("*** STOP ? ***"));
//   k.type("y");
//   EXPECT_EQ(k.wait_exit(), 2);
//   auto summary = sim.finish();          // summary["rx_bytes"] == "0"
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace e2e {

// The executables under test, as the build placed them (korta: unless
// KORTA_E2E_KORTA names another program).
const char* korta_path();
const char* ncsim_path();
// Whether the korta under test is this build's own, not another program
// named by KORTA_E2E_KORTA (such as korta.exe under wine).
bool korta_is_native();

// The monotonic clock in nanoseconds (the clock ncsim's summary uses).
int64_t now_ns();

// Returns text without escape sequences ("\e[..m") and carriage returns.
std::string plain(const std::string& text);

// Returns the whole content of a file, or "" when it cannot be read.
std::string read_file(const std::string& path);

// A fresh temporary directory, removed with everything in it at the end.
class work_dir {
public:
    work_dir();
    ~work_dir();
    work_dir(const work_dir&) = delete;
    work_dir& operator=(const work_dir&) = delete;
    const std::string& path() const { return path_; }
    // Writes a file in the directory (bytes as given).
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const { return read_file(path_ + "/" + name); }

private:
    std::string path_;
};

// ncsim as a child process: its standard input takes commands, its
// standard output gives the path and, at the end, the summary.
class ncsim {
public:
    ncsim() = default;
    ~ncsim();
    ncsim(const ncsim&) = delete;
    ncsim& operator=(const ncsim&) = delete;

    // Starts ncsim with args and reads the path it prints. Returns false
    // (with the reason in error()) when it does not come up in 5 s.
    bool start(const std::vector<std::string>& args);
    // The device korta is to open.
    const std::string& path() const { return path_; }
    // Sends one command line (without the newline), e.g. "send-hex 11".
    void command(const std::string& line);
    // Sends "quit" (unless it has exited already), waits for the exit and
    // returns the summary's key=value lines; exit_code() is set then.
    // An empty map when ncsim did not end within timeout_ms.
    std::map<std::string, std::string> finish(int timeout_ms = 10000);
    // Waits for ncsim to end by itself (a role that finishes).
    std::map<std::string, std::string> wait_exit(int timeout_ms);
    int exit_code() const { return exit_code_; }
    // Waits until ncsim's standard output holds text. Returns false on
    // timeout or when ncsim has ended without it.
    bool wait_output(const std::string& text, int timeout_ms);
    const std::string& output() const { return out_; }
    // What ncsim wrote to its standard error so far.
    const std::string& error();

private:
    void drain(int timeout_ms);
    std::map<std::string, std::string> collect(int timeout_ms);
    pid_t pid_ = -1;
    int in_ = -1, out_fd_ = -1, err_fd_ = -1;
    std::string path_, out_, err_;
    int exit_code_ = -1;
};

// korta as a child process on a pseudo-terminal.
class korta {
public:
    korta() = default;
    ~korta();
    korta(const korta&) = delete;
    korta& operator=(const korta&) = delete;

    // Starts korta in dir with args (argv[0] is "korta", so the log is
    // dir/korta.LOG). extra_env entries are NAME=VALUE. Returns false when
    // it cannot be started.
    bool start(const std::string& dir, const std::vector<std::string>& args,
               const std::vector<std::string>& extra_env = {});
    // Types keys at the keyboard.
    void type(const std::string& keys);
    // Waits until the plain screen text contains text (after position from,
    // if given). Returns false once the screen has not changed for
    // timeout_ms (or after four times that in all). wait_exit's timeout is
    // the same.
    bool wait_screen(const std::string& text, int timeout_ms = 5000, size_t from = 0);
    // Waits for the exit and returns the exit code; -1 on timeout (korta is
    // killed then), -2 when it died of a signal.
    int wait_exit(int timeout_ms = 10000);
    // When the exit was seen, on the monotonic clock.
    int64_t exit_ns() const { return exit_ns_; }
    // Processor time (user and system) korta used, once the exit was seen.
    double cpu_seconds() const { return cpu_seconds_; }
    bool running() const { return pid_ > 0; }
    // Everything korta wrote to its terminal so far, raw and plain.
    const std::string& screen();
    std::string plain_screen() { return plain(screen()); }
    // The log file korta.LOG of its directory (a text file: CR LF line ends;
    // plain() turns them into LF).
    std::string log() const { return read_file(dir_ + "/korta.LOG"); }

private:
    void drain(int timeout_ms);
    pid_t pid_ = -1;
    int master_ = -1;
    std::string dir_, screen_;
    int64_t exit_ns_ = 0;
    double cpu_seconds_ = 0;
};

}  // namespace e2e
