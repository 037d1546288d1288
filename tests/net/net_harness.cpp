// ser2net as a child process and the counting relay.
#include "net_harness.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <errno.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.h"

namespace net {

namespace {

int listen_loopback(int port, int* bound)
{
    // Close-on-exec keeps the listener out of the ser2net child that start() forks, which would
    // otherwise hold the port open after the parent closes it.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    // With port 0 the structure still holds 0 here; the kernel's choice has to be read back.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *bound = ntohs(a.sin_port);
    return fd;
}

// Whether something listens on 127.0.0.1:port (from /proc/net/tcp, so that
// asking opens no connection, which would make ser2net open the device).
bool listening(int port)
{
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char want[32];
    snprintf(want, sizeof want, "0100007F:%04X", port);
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string slot, local, remote, state;
        words >> slot >> local >> remote >> state;
        // State 0A is LISTEN. Connections on the same local port have other states and must not
        // count; the heading line matches neither test.
        if (local == want && state == "0A")
            return true;
    }
    return false;
}

}  // namespace

std::string ser2net_path()
{
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    // The system directories come last, so a copy on the PATH wins. They are added because an
    // ordinary user's PATH often lacks them.
    path += ":/usr/sbin:/sbin";
    std::istringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = dir + "/ser2net";
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// Lets the kernel pick a port, then closes the listener and returns the number, or 0 when none
// could be opened. Nothing reserves the port after that, so use it soon.
int free_port()
{
    int port = 0;
    int fd = listen_loopback(0, &port);
    if (fd >= 0)
        close(fd);
    return port;
}

// ---- ser2net --------------------------------------------------------------

ser2net::~ser2net()
{
    // The child goes first, as its log, configuration and pid file are in the directory. The
    // error_code form of remove_all reports failure without throwing out of the destructor.
    kill_now();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

// Writes a configuration, forks ser2net and polls until the port listens. After kill_now() it can
// be called again: the directory is kept, the configuration rewritten and the log continued.
// Passing the earlier port() brings the server back at the same address.
bool ser2net::start(bool rfc2217, const std::string& device, const std::string& settings, int port)
{
    const std::string program = ser2net_path();
    if (program.empty()) {
        error_ = "ser2net is not installed";
        return false;
    }
    rfc2217_ = rfc2217;
    port_ = port != 0 ? port : free_port();
    if (dir_.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "korta-ser2net-XXXXXX").string();
        // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated
        // copy.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr) {
            error_ = "no temporary directory";
            return false;
        }
        dir_ = buf.data();
    }
    const std::string config = "connection: &line\n"
                               "  accepter: " + std::string(rfc2217 ? "telnet(rfc2217),tcp(nodelay)," : "tcp(nodelay),") +
                               "127.0.0.1," + std::to_string(port_) + "\n" +
                               "  connector: serialdev," + device + "," + settings + ",local\n"
                               "  options:\n"
                               "    chardelay: false\n";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // child can read it.
    std::ofstream(dir_ + "/ser2net.yaml") << config;
    const std::string log = dir_ + "/ser2net.log";
    pid_ = fork();
    if (pid_ == 0) {
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(out, 1);
        dup2(out, 2);
        close(out);
        const std::string conf = dir_ + "/ser2net.yaml", pid_file = dir_ + "/ser2net.pid";
        // With -n ser2net stays in the foreground, so pid_ remains the server's own pid and
        // kill_now() reaches it.
        execl(program.c_str(), "ser2net", "-n", "-u", "-c", conf.c_str(), "-P", pid_file.c_str(),
              static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the test program.
        _exit(127);
    }
    const int64_t end = e2e::now_ns() + 5000000000LL;
    while (!listening(port_)) {
        int status = 0;
        // WNOHANG returns 0 while the child runs. Getting pid_ back means it has already exited,
        // which ends the wait early instead of using up the five seconds.
        if (waitpid(pid_, &status, WNOHANG) == pid_ || e2e::now_ns() > end) {
            error_ = "ser2net did not come up: " + e2e::read_file(log);
            pid_ = -1;
            return false;
        }
        usleep(10000);
    }
    return true;
}

std::string ser2net::line() const
{
    const std::string where = "127.0.0.1:" + std::to_string(port_);
    return rfc2217_ ? "rfc2217://" + where + "?nomodem" : "tcp://" + where;
}

void ser2net::kill_now()
{
    // The guard matters beyond saving a call: kill() with -1 would signal every process the user
    // may signal. It also lets the destructor follow an explicit kill_now().
    if (pid_ <= 0)
        return;
    kill(pid_, SIGKILL);
    int status = 0;
    // Waiting reaps the child, so no zombie stays and its sockets are closed on return.
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

// ---- tap ----------------------------------------------------------------

tap::tap(int server_port, bool telnet) : server_port_(server_port), telnet_(telnet)
{
    // The listener is opened before the thread starts, so port() is valid as soon as the
    // constructor returns.
    listener_ = listen_loopback(0, &port_);
    thread_ = std::thread([this] { run(); });
}

tap::~tap()
{
    // run() polls listener_, so the thread must have ended before the descriptor is closed. Its
    // polls time out after 20 ms, which is how it notices the flag.
    stop_ = true;
    thread_.join();
    close(listener_);
}

std::vector<tap::stop> tap::stops()
{
    // Copied under the lock, because run() may be adding to the vector.
    std::lock_guard<std::mutex> lock(mutex_);
    return stops_;
}

long tap::written()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}

namespace {

// Telnet's data bytes in a stream, as a server or client decodes them.
struct telnet_data {
    // 0 is plain data, 1 follows a 255, 2 awaits an option byte, 3 is inside a subnegotiation and
    // 4 follows a 255 in there. The state lasts between calls, so a sequence split over two reads
    // still decodes.
    int state = 0;
    // Returns the byte as data, or -1 when it belongs to the protocol.
    int take(unsigned char b)
    {
        switch (state) {
        case 0:
            if (b != 255)
                return b;
            state = 1;
            return -1;
        case 1:
            // 250 opens a subnegotiation and 251 to 254 take one more byte. A second 255 is the
            // data byte 255, so the pair counts once.
            state = b == 250 ? 3 : (b >= 251 && b != 255) ? 2 : 0;
            return b == 255 ? 255 : -1;
        case 2:
            state = 0;
            return -1;
        case 3:
            state = b == 255 ? 4 : 3;
            return -1;
        default:
            state = b == 240 ? 0 : 3;
            return -1;
        }
    }
};

bool send_all(int fd, const char* data, size_t len)
{
    // send() may take only part of the data. MSG_NOSIGNAL turns a closed peer into an error return
    // instead of a SIGPIPE. A length of 0 succeeds at once.
    while (len > 0) {
        ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void tap::run()
{
    int korta = -1;
    // Serves a single connection. The short poll lets the thread end even if nobody ever connects.
    while (!stop_ && korta < 0) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 20) > 0)
            korta = accept(listener_, nullptr, nullptr);
    }
    if (korta < 0)
        return;
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(server_port_));
    if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(korta);
        close(server);
        return;
    }
    int one = 1;
    setsockopt(korta, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    telnet_data from_korta, from_server;
    // Passes on what korta has written; false when it has gone.
    auto korta_to_server = [&](bool all) {
        char buf[4096];
        do {
            ssize_t n = recv(korta, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return false;
            // Only EAGAIN or EINTR gets here: nothing to read now, but the connection stands.
            if (n < 0)
                return true;
            long data = 0;
            // Every byte is forwarded, but only data is counted: 'G', 255, 255 over Telnet adds 2.
            for (ssize_t i = 0; i < n; ++i)
                data += telnet_ ? from_korta.take(static_cast<unsigned char>(buf[i])) >= 0 : 1;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                written_ += data;
            }
            if (!send_all(server, buf, static_cast<size_t>(n)))
                return false;
        } while (all);
        return true;
    };
    bool up = true;
    while (!stop_ && up) {
        pollfd p[2] = {{korta, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(p, 2, 20) <= 0)
            continue;
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR))
            up = korta_to_server(false);
        if (!up || !(p[1].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buf[4096];
        ssize_t n = recv(server, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        size_t from = 0;
        for (ssize_t i = 0; i < n && up; ++i) {
            const int data = telnet_ ? from_server.take(static_cast<unsigned char>(buf[i]))
                                     : static_cast<unsigned char>(buf[i]);
            if (data != 0x13 && data != 0x93 && data != 0x11)
                continue;
            // Up to the flow code korta gets what came before it; what korta
            // has written by then was written before it could see the code.
            up = send_all(korta, buf + from, static_cast<size_t>(i) - from) && korta_to_server(true);
            // The code itself stays unsent and leads the next piece. For "GO", 0x13, "x", the
            // first send is "GO" and the last is 0x13 with "x".
            from = static_cast<size_t>(i);
            std::lock_guard<std::mutex> lock(mutex_);
            // A stop at 100 bytes released at 103 is kept as {100, 103}. A DC1 with no open stop
            // changes nothing, and after two DC3s in a row only the later entry is released.
            if (data != 0x11)
                stops_.push_back({written_, -1});
            else if (!stops_.empty() && stops_.back().written_by_release < 0)
                stops_.back().written_by_release = written_;
        }
        if (up)
            up = send_all(korta, buf + from, static_cast<size_t>(n) - from);
    }
    close(korta);
    close(server);
}

}  // namespace net
