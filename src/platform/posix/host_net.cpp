// The host line's network back end: a TCP connection to a serial device
// server, raw or with RFC 2217 (the codec in platform/telnet_com.h).
//
// The connection is made without waiting beyond its bound, kept
// non-blocking, with Nagle off (each character goes out at once) and with
// keep-alive and a user timeout, so that a server that is gone, or a
// network that is, ends the line like a pulled cable: the shared part then
// takes the device as lost. Over RFC 2217 the open waits for the server to
// confirm the speed and the character format; data that comes meanwhile is
// kept, since the server opened its port for this connection. The remote
// UART's own flow control stays off: the controller's DC1 and DC3 pass
// through to korta, which obeys them as on a local line, so the first DC1
// still says the controller is ready. A DC3 then reaches korta a network
// round trip late; the open says so. korta paces its characters 1 % slower
// than the line's speed, so that a remote UART whose clock runs slower than
// the host's cannot gather a backlog that would arrive after a DC3.
//
// A close that keeps DTR (the tape server turning between receiving and
// sending) keeps the connection too, so that the server's port stays open;
// the next open of the same line takes it up again, dropping what came
// between, as a local open flushes its input.
//
// Why not gensio, the library under ser2net: its telnet and network layers
// are plug-ins it loads at run time, which a static program (korta_static)
// cannot do; it brings its own event loop and threads beside the host's
// one-descriptor waits; and most of it is under the GPL. The part korta
// needs, a Telnet client with the com port commands, is small.
#include "platform/posix/host_net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "frame/report.h"
#include "frame/run_config.h"
#include "line/host_port.h"
#include "line/line.h"
#include "platform/posix/host_line.h"
#include "platform/telnet_com.h"

namespace {

const char rfc2217_prefix[] = "rfc2217://";
const char tcp_prefix[] = "tcp://";
const char no_modem_suffix[] = "?nomodem";

const int connect_timeout_ms = 5000;
const int confirm_timeout_ms = 5000;
const int close_flush_ms = 1000;
// Keep-alive and the user timeout: an idle connection whose server is gone
// is noticed within about 11 s, one with data unacknowledged within 10 s.
const int keepalive_idle_s = 5;
const int keepalive_interval_s = 2;
const int keepalive_count = 3;
const unsigned int user_timeout_ms = 10000;
// The pace: one character every 101 % of its time on the wire.
const int64_t pace_percent = 101;

const int16_t out_max = 1024;
const int16_t early_max = 512;

struct net_device {
    int fd = -1;
    bool telnet;       // RFC 2217
    bool modem_lines;  // the server's DSR and CTS count
    bool parked;       // closed keeping DTR: the next open of name takes it up
    bool opening;      // data goes to early, not to the port
    telnet_com com;
    uint8_t out[out_max];  // protocol and escaped data not yet sent
    int16_t out_len;
    uint8_t early[early_max];  // data that came while opening
    int16_t early_len;
    uint16_t early_lost;
    uint16_t overruns;
    char name[256];
};

net_device nets[host_channels];
bool noted_once;  // the note on pacing was shown

net_device* net_of(host_port* port)
{
    return &nets[port->channel];
}

// ---- the line name ------------------------------------------------------

struct net_address {
    bool telnet;
    bool modem_lines;
    char host[256];
    char port[8];
};

// Splits "rfc2217://HOST:PORT[?nomodem]" or "tcp://HOST:PORT" (HOST may be
// an IPv6 address in brackets). Returns nullptr, or the fault.
const char* parse_name(const char* name, net_address* a)
{
    const char* rest = nullptr;
    if (strncmp(name, rfc2217_prefix, sizeof rfc2217_prefix - 1) == 0) {
        a->telnet = true;
        rest = name + sizeof rfc2217_prefix - 1;
    } else {
        a->telnet = false;
        rest = name + sizeof tcp_prefix - 1;
    }
    size_t len = strlen(rest);
    a->modem_lines = a->telnet;
    const size_t suffix_len = sizeof no_modem_suffix - 1;
    if (a->telnet && len > suffix_len && strcmp(rest + len - suffix_len, no_modem_suffix) == 0) {
        a->modem_lines = false;
        len -= suffix_len;
    }
    const char* colon = nullptr;
    for (size_t i = len; i > 0; --i)
        if (rest[i - 1] == ':') {
            colon = rest + i - 1;
            break;
        }
    const char* const form = "give the line as rfc2217://HOST:PORT or tcp://HOST:PORT";
    if (colon == nullptr || colon == rest)
        return form;
    const char* host = rest;
    size_t host_len = static_cast<size_t>(colon - rest);
    if (host[0] == '[' && host_len >= 2 && host[host_len - 1] == ']') {
        ++host;
        host_len -= 2;
    }
    const size_t port_len = len - static_cast<size_t>(colon + 1 - rest);
    if (host_len == 0 || host_len >= sizeof a->host || port_len == 0 ||
        port_len >= sizeof a->port)
        return form;
    for (size_t i = 0; i < port_len; ++i)
        if (colon[1 + i] < '0' || colon[1 + i] > '9')
            return form;
    memcpy(a->host, host, host_len);
    a->host[host_len] = '\0';
    memcpy(a->port, colon + 1, port_len);
    a->port[port_len] = '\0';
    const long port = strtol(a->port, nullptr, 10);
    return port >= 1 && port <= 65535 ? nullptr : form;
}

// ---- the connection -----------------------------------------------------

int64_t now_ms(void)
{
    return host_clock_ns() / 1000000;
}

void tune_socket(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    int idle = keepalive_idle_s, interval = keepalive_interval_s, count = keepalive_count;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    unsigned int timeout = user_timeout_ms;
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
}

// Connects to one address within the bound. Returns the descriptor, or -1
// with *fault set.
int connect_one(const addrinfo* ai, const char** fault)
{
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    ai->ai_protocol);
    if (fd < 0) {
        *fault = strerror(errno);
        return -1;
    }
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
        *fault = strerror(errno);
        close(fd);
        return -1;
    }
    pollfd pfd{fd, POLLOUT, 0};
    int ready;
    while ((ready = poll(&pfd, 1, connect_timeout_ms)) < 0 && errno == EINTR) {
    }
    int error = 0;
    socklen_t len = sizeof error;
    if (ready == 0) {
        *fault = "no answer from the device server";
    } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
        *fault = strerror(error != 0 ? error : errno);
    } else {
        tune_socket(fd);
        return fd;
    }
    close(fd);
    return -1;
}

#ifdef KORTA_NET_NUMERIC_HOSTS
// A static program cannot load the C library's name services: it takes
// addresses in figures only.
int connect_to(const net_address& a, const char** fault)
{
    sockaddr_storage address{};
    addrinfo ai{};
    ai.ai_socktype = SOCK_STREAM;
    ai.ai_addr = reinterpret_cast<sockaddr*>(&address);
    const uint16_t port = htons(static_cast<uint16_t>(strtol(a.port, nullptr, 10)));
    sockaddr_in* v4 = reinterpret_cast<sockaddr_in*>(&address);
    sockaddr_in6* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, a.host, &v4->sin_addr) == 1) {
        ai.ai_family = v4->sin_family = AF_INET;
        v4->sin_port = port;
        ai.ai_addrlen = sizeof *v4;
    } else if (inet_pton(AF_INET6, a.host, &v6->sin6_addr) == 1) {
        ai.ai_family = v6->sin6_family = AF_INET6;
        v6->sin6_port = port;
        ai.ai_addrlen = sizeof *v6;
    } else {
        *fault = "this build takes the device server's address in figures only";
        return -1;
    }
    return connect_one(&ai, fault);
}
#else
// Returns the connected descriptor, or -1 with *fault set.
int connect_to(const net_address& a, const char** fault)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int gai = getaddrinfo(a.host, a.port, &hints, &found);
    if (gai != 0) {
        *fault = gai_strerror(gai);
        return -1;
    }
    int fd = -1;
    for (const addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next)
        fd = connect_one(ai, fault);
    freeaddrinfo(found);
    return fd;
}
#endif

// ---- sending ------------------------------------------------------------

// Sends what out holds as far as the socket takes it. Returns -1 when the
// connection is gone, else 0.
int16_t flush_out(net_device* d)
{
    while (d->out_len > 0) {
        ssize_t n = send(d->fd, d->out, static_cast<size_t>(d->out_len), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
        memmove(d->out, d->out + n, static_cast<size_t>(d->out_len - n));
        d->out_len = static_cast<int16_t>(d->out_len - n);
    }
    return 0;
}

// Queues protocol bytes (negotiation answers, commands) behind what out
// holds. They are few; a connection whose output has jammed loses them.
void queue_out(net_device* d, const uint8_t* bytes, int16_t len)
{
    if (d->out_len + len > out_max)
        return;
    memcpy(d->out + d->out_len, bytes, static_cast<size_t>(len));
    d->out_len = static_cast<int16_t>(d->out_len + len);
}

void queue_answers(net_device* d)
{
    if (!d->telnet || d->com.answer_len == 0)
        return;
    queue_out(d, d->com.answer, d->com.answer_len);
    d->com.answer_len = 0;
}

void queue_control(net_device* d, uint8_t value)
{
    uint8_t frame[16];
    queue_out(d, frame, telnet_com_command_byte(com_set_control, value, frame, sizeof frame));
}

// ---- receiving ----------------------------------------------------------

void take_data(net_device* d, host_port* port, uint8_t byte)
{
    if (!d->opening) {
        host_port_receive(port, byte, 0);
    } else if (d->early_len < early_max) {
        d->early[d->early_len++] = byte;
    } else {
        ++d->early_lost;
    }
}

// The server's line errors count as a local line's would.
void take_line_errors(net_device* d, host_port* port)
{
    const uint8_t e = d->com.line_errors;
    d->com.line_errors = 0;
    if (e == 0 || port == nullptr)
        return;
    if (e & com_line_parity)
        ++port->ctl.err_parity;
    if (e & com_line_framing)
        ++port->ctl.err_framing;
    if (e & com_line_overrun)
        ++d->overruns;
}

// Reads at most room bytes from the socket and takes them in. Returns the
// bytes read, 0 when none, -1 when the connection is gone.
int32_t read_socket(net_device* d, host_port* port, int32_t room)
{
    uint8_t buf[4096];
    size_t want = static_cast<size_t>(room) < sizeof buf ? static_cast<size_t>(room) : sizeof buf;
    ssize_t n = recv(d->fd, buf, want, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    if (n <= 0)
        return -1;
    // Acknowledged at once: a server that holds small writes until the
    // last is acknowledged (Nagle) then sends a DC3 without delay.
    int one = 1;
    setsockopt(d->fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    for (ssize_t i = 0; i < n; ++i) {
        int16_t data = d->telnet ? telnet_com_in(&d->com, buf[i]) : buf[i];
        if (data >= 0)
            take_data(d, port, static_cast<uint8_t>(data));
    }
    take_line_errors(d, d->opening ? nullptr : port);
    queue_answers(d);
    return flush_out(d) != 0 ? -1 : static_cast<int32_t>(n);
}

// ---- the device operations ------------------------------------------------

int32_t net_write(host_port* port, const uint8_t* bytes, int32_t len)
{
    net_device* d = net_of(port);
    if (flush_out(d) != 0)
        return -1;
    if (d->out_len > 0 || d->com.suspended)
        return 0;
    int16_t used = 0;
    int16_t taken = static_cast<int16_t>(len);
    if (d->telnet) {
        taken = telnet_escape(bytes, static_cast<int16_t>(len > out_max / 2 ? out_max / 2 : len),
                              d->out, out_max, &used);
    } else {
        taken = static_cast<int16_t>(len > out_max ? out_max : len);
        memcpy(d->out, bytes, static_cast<size_t>(taken));
        used = taken;
    }
    d->out_len = used;
    return flush_out(d) != 0 ? -1 : taken;
}

// What korta wrote that has not left for the network: its own buffer and
// the socket's unsent bytes (the bytes on their way are the network's).
int32_t net_queued(host_port* port)
{
    net_device* d = net_of(port);
    int unsent = 0;
    if (ioctl(d->fd, SIOCOUTQNSD, &unsent) != 0 || unsent < 0)
        unsent = 0;
    return d->out_len + unsent;
}

int16_t net_tx_empty(host_port*)
{
    return -1;
}

int32_t net_read(host_port* port, int32_t room)
{
    net_device* d = net_of(port);
    if (room == 0) {
        pollfd pfd{d->fd, POLLIN, 0};
        return poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) ? -1 : 0;
    }
    return read_socket(d, port, room);
}

int16_t net_modem_get(host_port* port, int16_t* dsr, int16_t* cts)
{
    net_device* d = net_of(port);
    if (!d->modem_lines || d->com.modem_seen == 0)
        return 1;
    *dsr = (d->com.modem_state & com_modem_dsr) ? 1 : 0;
    *cts = (d->com.modem_state & com_modem_cts) ? 1 : 0;
    return 0;
}

void net_rts_set(host_port* port, int16_t on)
{
    net_device* d = net_of(port);
    if (!d->telnet)
        return;
    queue_control(d, on ? com_control_rts_on : com_control_rts_off);
    flush_out(d);
}

uint16_t net_overruns(host_port* port)
{
    net_device* d = net_of(port);
    uint16_t n = d->overruns;
    d->overruns = 0;
    return n;
}

void net_wait_until(host_port*, int64_t deadline_ns)
{
    timespec until{static_cast<time_t>(deadline_ns / host_ns_per_s),
                   static_cast<long>(deadline_ns % host_ns_per_s)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

void net_gone(host_port*)
{
    host_port_set_waited(nullptr);
}

// Sends what is left within a bound, waiting for the socket.
void flush_before_close(net_device* d)
{
    const int64_t end = now_ms() + close_flush_ms;
    while (d->out_len > 0 && flush_out(d) == 0 && d->out_len > 0) {
        const int64_t left = end - now_ms();
        if (left <= 0)
            return;
        pollfd pfd{d->fd, POLLOUT, 0};
        poll(&pfd, 1, static_cast<int>(left));
    }
}

void close_socket(net_device* d)
{
    if (d->fd >= 0)
        close(d->fd);
    d->fd = -1;
    d->parked = false;
}

void net_close(host_port* port, int16_t keep_dtr, int16_t lost)
{
    net_device* d = net_of(port);
    if (host_port_waited() == port)
        host_port_set_waited(nullptr);
    if (!lost) {
        if (d->telnet) {
            queue_control(d, com_control_rts_off);
            if (!keep_dtr)
                queue_control(d, com_control_dtr_off);
        }
        flush_before_close(d);
        if (keep_dtr) {
            d->parked = true;
            return;
        }
    }
    close_socket(d);
}

const host_device_ops net_ops = {net_write,    net_queued,     net_tx_empty, net_read,
                                 net_modem_get, net_rts_set,   net_overruns, net_wait_until,
                                 net_gone,     net_close};

// ---- opening ------------------------------------------------------------

// Reads until done(d) holds or deadline_ms passes. Returns 0 when it held,
// -1 when the connection went away, -2 on the deadline.
int16_t read_until(net_device* d, bool (*done)(const net_device*), int64_t deadline_ms)
{
    while (!done(d)) {
        const int64_t left = deadline_ms - now_ms();
        if (left <= 0)
            return -2;
        pollfd pfd{d->fd, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left)) <= 0)
            continue;
        if (read_socket(d, nullptr, early_max) < 0)
            return -1;
    }
    return 0;
}

bool com_port_answered(const net_device* d)
{
    return d->com.com_port != 0;
}

const uint16_t settings_replies = (1u << com_set_baudrate) | (1u << com_set_datasize) |
                                  (1u << com_set_parity) | (1u << com_set_stopsize);

bool settings_confirmed(const net_device* d)
{
    return (d->com.replied & settings_replies) == settings_replies;
}

// Drops what came while the connection was parked, as a local open flushes
// its input. Returns false when the connection has gone meanwhile.
bool drop_stale_input(net_device* d)
{
    d->opening = true;
    for (;;) {
        pollfd pfd{d->fd, POLLIN, 0};
        if (poll(&pfd, 1, 0) <= 0)
            break;
        if (read_socket(d, nullptr, early_max) < 0)
            return false;
    }
    d->early_len = 0;
    d->early_lost = 0;
    return true;
}

// Sets the remote UART: speed (0: only asked), format, no flow control of
// its own, DTR and RTS on, reports of DSR, CTS and the line errors. Waits
// for the server to confirm. Returns nullptr, or the fault; *speed is the
// speed in force.
const char* set_remote_uart(net_device* d, const line_config* config, int32_t* speed)
{
    if (read_until(d, com_port_answered, now_ms() + confirm_timeout_ms) == -1)
        return "the device server closed the connection";
    if (d->com.com_port != 1)
        return "the device server does not speak RFC 2217 (tcp:// passes the bytes as they are)";
    const telnet_com_format f = telnet_com_format_from_lcr(config->format);
    uint8_t frames[128];
    int16_t n = 0;
    const int16_t room = sizeof frames;
    n = static_cast<int16_t>(n + telnet_com_command_u32(com_set_baudrate,
                                                        static_cast<uint32_t>(config->speed),
                                                        frames + n, room - n));
    n = static_cast<int16_t>(n + telnet_com_command_byte(com_set_datasize, f.datasize, frames + n, room - n));
    n = static_cast<int16_t>(n + telnet_com_command_byte(com_set_parity, f.parity, frames + n, room - n));
    n = static_cast<int16_t>(n + telnet_com_command_byte(com_set_stopsize, f.stopsize, frames + n, room - n));
    n = static_cast<int16_t>(n + telnet_com_command_byte(com_set_control, com_control_no_flow, frames + n, room - n));
    n = static_cast<int16_t>(n + telnet_com_command_byte(com_set_control, com_control_dtr_on, frames + n, room - n));
    n = static_cast<int16_t>(n + telnet_com_command_byte(com_set_control, com_control_rts_on, frames + n, room - n));
    n = static_cast<int16_t>(n + telnet_com_command_byte(com_set_linestate_mask,
                                                         com_line_overrun | com_line_parity | com_line_framing,
                                                         frames + n, room - n));
    n = static_cast<int16_t>(n + telnet_com_command_byte(com_set_modemstate_mask, 0xFF, frames + n, room - n));
    d->com.replied = 0;
    queue_out(d, frames, n);
    if (flush_out(d) != 0)
        return strerror(errno);
    int16_t r = read_until(d, settings_confirmed, now_ms() + confirm_timeout_ms);
    if (r == -1)
        return "the device server closed the connection";
    if (r == -2)
        return "the device server did not confirm the line settings";
    const uint32_t* reply = d->com.reply;
    if ((config->speed != 0 && reply[com_set_baudrate] != static_cast<uint32_t>(config->speed)) ||
        reply[com_set_datasize] != f.datasize || reply[com_set_parity] != f.parity ||
        reply[com_set_stopsize] != f.stopsize)
        return "line settings not taken by the device server";
    *speed = static_cast<int32_t>(reply[com_set_baudrate]);
    return nullptr;
}

// Connects (or takes up the parked connection of the same line) and sets
// the remote UART. Returns nullptr, or the fault; *speed as above.
const char* bring_up(net_device* d, const char* name, const line_config* config, int32_t* speed)
{
    net_address a{};
    const char* fault = parse_name(name, &a);
    if (fault != nullptr)
        return fault;
    const bool take_up = d->parked && d->fd >= 0 && strcmp(d->name, name) == 0;
    if (d->parked && (!take_up || !drop_stale_input(d)))
        close_socket(d);
    d->parked = false;
    d->opening = true;
    d->early_len = 0;
    d->early_lost = 0;
    d->out_len = 0;
    if (d->fd < 0) {
        d->fd = connect_to(a, &fault);
        if (d->fd < 0)
            return fault;
        telnet_com_start(&d->com);
        d->overruns = 0;
    }
    d->telnet = a.telnet;
    d->modem_lines = a.modem_lines;
    snprintf(d->name, sizeof d->name, "%s", name);
    *speed = config->speed;
    if (!d->telnet)
        return nullptr;
    queue_answers(d);
    return set_remote_uart(d, config, speed);
}

void note_pacing_once(const char* name)
{
    if (noted_once)
        return;
    noted_once = true;
    report("\033[33m %s: a DC3 of the controller reaches korta a network round trip late\033[m\n",
           " %s: a DC3 of the controller reaches korta a network round trip late\n", name);
}

}  // namespace

bool host_net_line(const char* name)
{
    return strncmp(name, rfc2217_prefix, sizeof rfc2217_prefix - 1) == 0 ||
           strncmp(name, tcp_prefix, sizeof tcp_prefix - 1) == 0;
}

int16_t host_net_open(int16_t channel, line_config* config, const char* name)
{
    host_port* p = host_port_prepare(channel, config);
    if (p == nullptr)
        return -1;
    net_device* d = &nets[channel];
    int32_t speed = 0;
    const char* fault = bring_up(d, name, config, &speed);
    if (fault != nullptr) {
        close_socket(d);
        host_report_device(name, fault);
        host_port_abandon(p);
        return -1;
    }
    const host_format f = host_format_from_lcr(config->format);
    const int64_t bits = speed > 0 ? speed : 9600;
    const int64_t char_ns = f.half_bits * host_ns_per_s * pace_percent / (2 * bits * 100);
    host_port_start(p, &net_ops, config, char_ns);
    d->opening = false;
    for (int16_t i = 0; i < d->early_len; ++i)
        host_port_receive(p, d->early[i], 0);
    p->ctl.err_overflow = static_cast<uint16_t>(p->ctl.err_overflow + d->early_lost);
    d->early_len = 0;
    host_set_current_device(name);
    p->wait_handle = d->fd;
    host_port_set_waited(p);
    note_pacing_once(name);
    return 0;
}
