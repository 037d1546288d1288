// korta's network line end to end: ser2net (the device server) on the
// loopback address exports ncsim's pseudo-terminal, and korta reaches it
// with --line=rfc2217://... or tcp://...; a tap between them can count what
// korta writes against the controller's DC3 and DC1.
//
//   net::ser2net_path()  ser2net's program, "" when it is not installed
//   net::free_port()     a loopback port nothing listens on now
//   net::ser2net         start(rfc2217, device, settings), port(), kill_now()
//   net::tap             a relay korta connects to instead of ser2net
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace net {

// ser2net's program (on the PATH or in /usr/sbin), or "" when missing.
std::string ser2net_path();

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

// ser2net as a child process serving one connection: device (ncsim's
// pseudo-terminal) with settings such as "38400n82", reached over RFC 2217
// or raw TCP on the port given (a free one when 0). Its own small wait
// after each character (chardelay) is off, as for a DNC line.
class ser2net {
public:
    ser2net() = default;
    ~ser2net();
    ser2net(const ser2net&) = delete;
    ser2net& operator=(const ser2net&) = delete;

    // Starts it and waits until it listens (5 s). Returns false with the
    // reason in error().
    bool start(bool rfc2217, const std::string& device, const std::string& settings, int port = 0);
    int port() const { return port_; }
    // The line form korta takes for it ("?nomodem" over RFC 2217: a
    // pseudo-terminal has no modem lines, which ser2net reports as off).
    std::string line() const;
    // Kills it at once (SIGKILL), as a crash or a power cut would.
    void kill_now();
    const std::string& error() const { return error_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    bool rfc2217_ = false;
    std::string error_, dir_;
};

// A relay on 127.0.0.1 between korta and a device server at port. It
// counts korta's data bytes (Telnet commands and a doubled 0xFF's double
// left out when telnet), and notes for each DC3 of the controller (0x13 or
// 0x93) how many korta had written when the stop reached korta, and how
// many by the DC1 that released it. Before a DC3 or a DC1 is passed on,
// what korta has written by then is read out, so the counts follow from
// the order of the bytes alone.
class tap {
public:
    struct stop {
        long written_at_stop;
        long written_by_release;  // -1 while not released
    };
    tap(int server_port, bool telnet);
    ~tap();
    tap(const tap&) = delete;
    tap& operator=(const tap&) = delete;
    int port() const { return port_; }
    std::vector<stop> stops();
    long written();

private:
    void run();
    int listener_ = -1, port_ = 0, server_port_ = 0;
    bool telnet_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<stop> stops_;
    long written_ = 0;
};

}  // namespace net
