// tcpbridge: joins a TCP connection to a new pseudo-terminal, so that a
// program that opens serial devices (ncsim --device=PATH) can talk to an
// emulator whose serial port is a TCP socket (DOSBox's null modem).
//
// It listens on 127.0.0.1 (an ephemeral port unless --port=N), then prints
// "port N" and "pty PATH" as its first two lines and flushes them. It
// accepts one connection and copies bytes unchanged both ways until the
// connection closes or --duration seconds have passed. The pseudo-terminal
// is raw and stays open on this side, so bytes that arrive before the
// other program opens it wait in the terminal.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

volatile sig_atomic_t stop_now;

void on_signal(int) { stop_now = 1; }

// Returns the master side of a raw pseudo-terminal, its slave kept open in
// *slave_fd; -1 on failure.
int pty_open(std::string* slave_path, int* slave_fd)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return -1;
    *slave_path = ptsname(master);
    *slave_fd = open(slave_path->c_str(), O_RDWR | O_NOCTTY);
    if (*slave_fd < 0)
        return -1;
    termios t{};
    tcgetattr(*slave_fd, &t);
    cfmakeraw(&t);
    tcsetattr(*slave_fd, TCSANOW, &t);
    return master;
}

int listen_on(int port, int* bound_port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0)
        return -1;
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *bound_port = ntohs(addr.sin_port);
    return fd;
}

// Copies what from has to to. Returns false when from has closed.
bool relay(int from, int to)
{
    char buf[4096];
    ssize_t n = read(from, buf, sizeof buf);
    if (n <= 0)
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    for (ssize_t done = 0; done < n;) {
        ssize_t w = write(to, buf + done, static_cast<size_t>(n - done));
        if (w < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return false;
        }
        done += w;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    int port = 0;
    long duration = 600;
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--port=", 7) == 0) {
            port = atoi(argv[i] + 7);
        } else if (strncmp(argv[i], "--duration=", 11) == 0) {
            duration = atol(argv[i] + 11);
        } else {
            fprintf(stderr, "usage: tcpbridge [--port=N] [--duration=SECONDS]\n");
            return 2;
        }
    }
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    signal(SIGPIPE, SIG_IGN);

    std::string slave_path;
    int slave = -1;
    int master = pty_open(&slave_path, &slave);
    int bound = 0;
    int listener = listen_on(port, &bound);
    if (master < 0 || listener < 0) {
        perror("tcpbridge");
        return 1;
    }
    printf("port %d\npty %s\n", bound, slave_path.c_str());
    fflush(stdout);

    time_t end = time(nullptr) + duration;
    int peer = -1;
    while (!stop_now && time(nullptr) < end) {
        pollfd fds[2] = {{peer >= 0 ? peer : listener, POLLIN, 0}, {master, POLLIN, 0}};
        int nfds = peer >= 0 ? 2 : 1;
        if (poll(fds, static_cast<nfds_t>(nfds), 200) <= 0)
            continue;
        if (peer < 0) {
            peer = accept(listener, nullptr, nullptr);
            continue;
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !relay(peer, master))
            break;
        if ((fds[1].revents & POLLIN) != 0)
            relay(master, peer);
    }
    if (peer >= 0)
        close(peer);
    close(listener);
    close(master);
    close(slave);
    return 0;
}
