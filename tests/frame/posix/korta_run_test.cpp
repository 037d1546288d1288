// The korta program itself on a POSIX host: exit codes, the log in the
// current directory, a send over a pseudo terminal, and the endings by a
// signal and by the operator's keys.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "posix_rig.h"

namespace {

using posix_rig::korta_process;
using posix_rig::run_result;

const char version[] = "korta IBM/98 for NC Vr4.2\n";

TEST(korta_run, exit_codes_and_streams)
{
    posix_rig::work_dir dir;
    struct run_case {
        std::vector<std::string> args;
        int code;
        const char* out_begins;
        const char* err_holds;
        const char* log_holds; // nullptr: no log written
    } cases[] = {
        {{}, 1, "korta Vr4.2  PC-98/IBM-PC と NC の間の NC データ転送\n", "", nullptr},
        {{"-h"}, 1, "korta Vr4.2  NC data transfer between PC-98/IBM-PC and NC\n", "", nullptr},
        {{"-b110", "F"}, 1, "", " 110bps CAN NOT SET SPEED.\n", " 110bps CAN NOT SET SPEED.\r\n"},
        {{"--line=/nonexistent/tty", "F"},
         1,
         "",
         "RS-232C CAN NOT INIT.\n",
         "RS-232C CAN NOT INIT.\r\n"},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0]);
        unlink("korta.LOG");
        korta_process korta(c.args);
        korta.close_input();
        run_result r = korta.wait();
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out.rfind(c.out_begins, 0), 0u) << r.out;
        EXPECT_EQ(r.out.find('\033'), std::string::npos) << "no colour into a file";
        EXPECT_NE(r.err.find(c.err_holds), std::string::npos) << r.err;
        if (c.log_holds == nullptr)
            EXPECT_EQ(dir.read("korta.LOG"), "<missing>");
        else
            EXPECT_NE(dir.read("korta.LOG").find(c.log_holds), std::string::npos);
    }
}

TEST(korta_run, sends_a_file_over_a_serial_device)
{
    posix_rig::work_dir dir;
    posix_rig::pty line;
    dir.write("O1234", "%\nG01X1\n%\n");
    korta_process korta({"--line=" + line.slave_name, "-a", "-n", "O1234"});
    korta.close_input();
    run_result r = korta.wait();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(posix_rig::read_available(line.master, 200), "%\nG01X1\n%\n");
    EXPECT_EQ(r.err.rfind(std::string(version) + "KORTA42 POSIX " + line.slave_name +
                              "  4800bps INIT. CTRL-X to END\n",
                          0),
              0u)
        << r.err;
    std::string log = dir.read("korta.LOG");
    EXPECT_NE(log.find("END OF KRT"), std::string::npos) << log;
}

TEST(korta_run, terminate_signal_ends_a_waiting_server_with_code_2)
{
    posix_rig::work_dir dir;
    posix_rig::pty line;
    korta_process korta({"--line=" + line.slave_name, "-s"});
    usleep(500000);
    korta.signal(SIGTERM);
    run_result r = korta.wait();
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("\n*** STOP *** "), std::string::npos) << r.err;
    EXPECT_NE(dir.read("korta.LOG").find("*** STOP *** "), std::string::npos);
}

// A device that goes away (here the far end of the pseudo-terminal closes)
// ends every wait on it: the line fault, exit code 1, the keyboard back.
TEST(korta_run, a_device_that_goes_away_ends_every_waiting_mode)
{
    const std::vector<std::vector<std::string>> modes = {
        {"-s"}, {"-S"}, {"-R", "O1234"}, {"-r", "O5678"}};
    for (const std::vector<std::string>& mode : modes) {
        SCOPED_TRACE(mode[0]);
        posix_rig::work_dir dir;
        posix_rig::pty line, keyboard;
        unsigned before = posix_rig::local_flags(keyboard.slave);
        std::vector<std::string> args = {"-b9600", "--line=" + line.slave_name};
        args.insert(args.end(), mode.begin(), mode.end());
        korta_process korta(args, keyboard.slave);
        usleep(700000);
        close(line.master);
        line.master = -1;
        run_result r = korta.wait(5);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("DSR(DR) not ready !!"), std::string::npos) << r.err;
        EXPECT_EQ(posix_rig::local_flags(keyboard.slave), before) << "terminal mode put back";
    }
}

// A command typed at the console inherits none of korta's descriptors:
// neither the serial device (whose lock it would keep) nor the log.
TEST(korta_run, a_console_command_inherits_no_descriptor)
{
    posix_rig::work_dir dir;
    posix_rig::pty line;
    korta_process korta({"-b9600", "--line=" + line.slave_name, "-s"});
    usleep(500000);
    korta.send("ls -l /proc/self/fd > fds.txt\r");
    usleep(700000);
    korta.send("\x18y");
    run_result r = korta.wait();
    EXPECT_EQ(r.code, 2) << r.err;
    std::string fds = dir.read("fds.txt");
    ASSERT_NE(fds, "<missing>") << r.err;
    EXPECT_EQ(fds.find(line.slave_name), std::string::npos) << fds;
    EXPECT_EQ(fds.find("korta.LOG"), std::string::npos) << fds;
}

// A crash signal puts the serial device back as it was found, as the
// terminal is.
TEST(korta_run, a_crash_signal_puts_the_device_settings_back)
{
    posix_rig::work_dir dir;
    posix_rig::pty line;
    unsigned before = posix_rig::local_flags(line.slave);
    korta_process korta({"-b9600", "--line=" + line.slave_name, "-s"});
    usleep(500000);
    EXPECT_NE(posix_rig::local_flags(line.slave), before) << "korta holds the line raw";
    korta.signal(SIGSEGV);
    run_result r = korta.wait();
    EXPECT_EQ(r.signal, SIGSEGV);
    EXPECT_EQ(posix_rig::local_flags(line.slave), before);
}

// Writes to fd without waiting whatever of bytes it takes within ms;
// returns what came back meanwhile.
std::string flood(int fd, const std::string& bytes, int ms)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string back;
    size_t done = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done < bytes.size()) {
            ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
        }
        back += posix_rig::read_available(fd, 5);
    }
    return back;
}

// While korta waits elsewhere (the stop prompt, a command of the console)
// the line stays serviced: the ring fills and the controller is stopped with
// DC3 as the ring's rules say.
TEST(korta_run, receive_flow_control_holds_while_korta_waits_elsewhere)
{
    struct wait_case {
        const char* what;
        const char* keys;
        int settle_ms;  // a command waits for a quiet line first
    } cases[] = {{"stop prompt", "\x18", 300}, {"console command", "sleep 3\r", 2600}};
    for (const wait_case& c : cases) {
        SCOPED_TRACE(c.what);
        posix_rig::work_dir dir;
        posix_rig::pty line;
        korta_process korta({"-b9600", "-d", "-r", "--line=" + line.slave_name, "O5678"});
        std::string asked;
        for (int i = 0; i < 30 && asked.empty(); ++i)
            asked = posix_rig::read_available(line.master, 100);
        ASSERT_EQ(asked, "\x11") << "korta asks for data";
        korta.send(c.keys);
        usleep(static_cast<useconds_t>(c.settle_ms) * 1000);
        std::string back = flood(line.master, std::string(12000, 'x'), 1500);
        EXPECT_EQ(back, "\x13") << "the controller is stopped once";
        korta.send("\x18y");
        korta.close_input();
        run_result r = korta.wait();
        EXPECT_EQ(r.code, 2) << r.err;
    }
}

// A controller that holds korta with DC3 for ever (or never sends the
// first DC1) cannot keep the operator from ending the run with Ctrl-X.
TEST(korta_run, ctrl_x_ends_a_send_the_controller_holds)
{
    const char* const from_controller[] = {"", "\x11\x13"};
    for (const char* codes : from_controller) {
        SCOPED_TRACE(codes[0] == '\0' ? "no first DC1" : "DC1 then DC3");
        posix_rig::work_dir dir;
        dir.write("O1", "%\nO0001\nG01X1.\nM30\n%\n");
        posix_rig::pty line;
        korta_process korta({"-b9600", "-d", "-n", "--line=" + line.slave_name, "O1"});
        usleep(1500000);
        ASSERT_EQ(write(line.master, codes, strlen(codes)), static_cast<ssize_t>(strlen(codes)));
        usleep(1000000);
        korta.send("\x18");
        usleep(200000);
        korta.send("y");
        auto start = std::chrono::steady_clock::now();
        run_result r = korta.wait(5);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_NE(r.err.find("*** STOP *** "), std::string::npos) << r.err;
    }
}

TEST(korta_run, keyboard_terminal_ctrl_c_is_a_key_ctrl_x_y_stops)
{
    posix_rig::work_dir dir;
    posix_rig::pty line, keyboard;
    unsigned before = posix_rig::local_flags(keyboard.slave);
    korta_process korta({"--line=" + line.slave_name, "-s"}, keyboard.slave);
    usleep(300000);
    ASSERT_EQ(write(keyboard.master, "\x03", 1), 1);
    usleep(100000);
    ASSERT_EQ(write(keyboard.master, "\x18", 1), 1);
    usleep(100000);
    ASSERT_EQ(write(keyboard.master, "y", 1), 1);
    run_result r = korta.wait();
    EXPECT_EQ(r.signal, 0) << "Ctrl-C raised no signal";
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("\x03\n*** STOP ? *** y/[n]/c/s/z\n*** STOP *** "), std::string::npos)
        << r.err;
    EXPECT_EQ(posix_rig::local_flags(keyboard.slave), before) << "terminal mode put back";
}

TEST(korta_run, closed_output_pipe_does_not_end_the_run)
{
    posix_rig::work_dir dir;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    close(out[0]);
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 2);
        execl(KORTA_BINARY, KORTA_BINARY, "-h", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "not killed by SIGPIPE";
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

} // namespace
