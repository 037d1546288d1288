// The host serial back end: the six line operations over a POSIX serial
// device (termios), with the ring and flow rules of port_ctl.
//
// Nothing here waits. Every operation first pumps the device: it sends what
// the transmit register still holds, reads at most as many bytes as the ring
// has room for and runs the shared receive step on each. Sending is paced
// like the one-byte transmit register of a UART: a byte is taken only while
// at most one character is still on its way, by the device's output queue or
// by the time the characters written so far need at the line's speed. A
// refusal tells the keyboard poll when the next byte can be taken, so that
// its idle ends in time to keep the line busy. At speed 0 a byte is
// discarded at once: that counts as activity, and so does every operation
// for a moment after, so that neither the poll after the byte nor the one
// after the sender's next look at the line slows such a send.
// A device that hangs up is given up for good: DSR counts as off, sending is
// refused and the descriptor is never read or written again.
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "frame/report.h"
#include "frame/run_config.h"
#include "line/host_line.h"
#include "line/line.h"
#include "line/port_ctl.h"
#include "platform/platform.h"
#include "platform/posix_idle.h"

namespace {

const int16_t host_channels = 8;
const int16_t tx_hold_max = 4;  // flow codes plus one data byte the device refused
const int64_t ns_per_s = 1000000000;
const int64_t discard_busy_ns = 2000000;  // a sender's gap between two bytes

struct host_port {
    port_ctl ctl;
    int fd;
    bool lost;         // the device went away: never touched again
    bool has_modem;    // TIOCMGET works (a pseudo-terminal has no modem lines)
    bool has_icount;   // TIOCGICOUNT works
    bool has_lsr;      // TIOCSERGETLSR works
    int16_t parity;    // the line checks parity: error marks count as parity
    int64_t char_ns;   // one character on the wire
    int64_t wire_free_ns;  // when the last character written has left
    int64_t discarded_ns;  // speed 0: when the last byte was discarded
    uint8_t hold[tx_hold_max];  // bytes the device has not taken yet
    int16_t hold_len;
    int16_t mark_state;  // PARMRK parse: 0 plain, 1 after 0xFF, 2 after 0xFF 0x00
    uint32_t overruns_seen;
    termios saved;
};

host_port ports[host_channels];
bool ports_ready;
char chosen_device[256];   // --line=PATH, or empty
bool chosen_too_long;
char current_device[256];  // the device of the last open, for the banner

int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * ns_per_s + ts.tv_nsec;
}

void init_ports()
{
    if (ports_ready)
        return;
    for (host_port& p : ports)
        p.fd = -1;
    ports_ready = true;
}

host_port* port_of(port_ctl* ctl)
{
    return reinterpret_cast<host_port*>(reinterpret_cast<char*>(ctl) - offsetof(host_port, ctl));
}

void lose_device(host_port* p)
{
    if (p->lost)
        return;
    p->lost = true;
    p->ctl.dsr_on = 0;
    p->hold_len = 0;
    posix_idle_set_line_fd(-1);
}

// Writes what the device has not taken yet, oldest first.
void flush_hold(host_port* p)
{
    while (p->hold_len > 0 && !p->lost) {
        ssize_t n = write(p->fd, p->hold, static_cast<size_t>(p->hold_len));
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR)
                lose_device(p);
            return;
        }
        memmove(p->hold, p->hold + n, static_cast<size_t>(p->hold_len - n));
        p->hold_len = static_cast<int16_t>(p->hold_len - n);
    }
}

int16_t clock_in_flight(const host_port* p, int64_t now)
{
    if (p->wire_free_ns <= now)
        return 0;
    return static_cast<int16_t>((p->wire_free_ns - now + p->char_ns - 1) / p->char_ns);
}

int16_t queue_in_flight(const host_port* p)
{
    int queued = 0;
    if (ioctl(p->fd, TIOCOUTQ, &queued) != 0 || queued < 0)
        return 0;
    return static_cast<int16_t>(queued > 0x7FFF ? 0x7FFF : queued);
}

int16_t in_flight(const host_port* p)
{
    int16_t by_clock = clock_in_flight(p, now_ns());
    int16_t by_queue = queue_in_flight(p);
    return static_cast<int16_t>((by_clock > by_queue ? by_clock : by_queue) + p->hold_len);
}

void sample_modem(host_port* p)
{
    if (p->lost || !p->has_modem)
        return;
    int lines = 0;
    if (ioctl(p->fd, TIOCMGET, &lines) != 0) {
        if (errno == EIO || errno == ENODEV || errno == ENXIO)
            lose_device(p);
        return;
    }
    p->ctl.dsr_on = (lines & TIOCM_DSR) ? 1 : 0;
    p->ctl.cts_on = (lines & TIOCM_CTS) ? 1 : 0;
}

void count_overruns(host_port* p)
{
    if (!p->has_icount)
        return;
    serial_icounter_struct counts{};
    if (ioctl(p->fd, TIOCGICOUNT, &counts) != 0)
        return;
    uint32_t total = static_cast<uint32_t>(counts.overrun + counts.buf_overrun);
    p->ctl.err_overrun = static_cast<uint16_t>(p->ctl.err_overrun + (total - p->overruns_seen));
    p->overruns_seen = total;
}

// ---- the hardware steps of port_ctl -------------------------------------

// Asks the keyboard poll to end its idle within ns.
void wake_in(int64_t ns)
{
    plat_line_wake_in_us(static_cast<uint32_t>(ns > 0 ? (ns + 999) / 1000 : 0));
}

// Returns how long until the transmitter takes its next byte by the clock.
int64_t next_take_ns(const host_port* p, int64_t now)
{
    return p->wire_free_ns - now - p->char_ns / 4;
}

// Ready like a UART's holding register, with a margin: a byte is taken once
// the character ahead of it is three quarters out. The line stays busy
// without a gap, and a DC3 that arrives up to three quarters of a character
// late still finds at most two characters on their way. The clock is asked
// first: while it refuses, the device's queue cannot change the answer.
int16_t host_tx_ready(port_ctl* ctl)
{
    host_port* p = port_of(ctl);
    if (p->lost)
        return 0;
    int64_t until_taken = next_take_ns(p, now_ns());
    if (until_taken > 0) {
        wake_in(until_taken);
        return 0;
    }
    if (p->hold_len > 0 || queue_in_flight(p) > 1) {
        // The device is behind the clock: it sends one character a
        // character time.
        wake_in(p->char_ns);
        return 0;
    }
    return 1;
}

void host_tx_write(port_ctl* ctl, uint8_t byte)
{
    host_port* p = port_of(ctl);
    if (p->lost)
        return;
    int64_t now = now_ns();
    p->wire_free_ns = (p->wire_free_ns > now ? p->wire_free_ns : now) + p->char_ns;
    if (p->hold_len < tx_hold_max)
        p->hold[p->hold_len++] = byte;
    flush_hold(p);
    // A sender's next byte is due then: the idle before it must end in time.
    wake_in(next_take_ns(p, now));
}

void host_rts_set(port_ctl* ctl, int16_t on)
{
    host_port* p = port_of(ctl);
    if (p->lost || !p->has_modem)
        return;
    int bits = TIOCM_RTS;
    ioctl(p->fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

int16_t host_send_allowed(port_ctl* ctl)
{
    host_port* p = port_of(ctl);
    sample_modem(p);
    return !p->lost && p->ctl.cts_on ? 1 : 0;
}

const port_hw host_rules = {host_tx_ready, host_tx_write, host_rts_set, host_send_allowed,
                            nullptr,       nullptr,       nullptr,      0,
                            0};

// ---- receiving ----------------------------------------------------------

// Runs the receive step on the bytes read, undoing the PARMRK marking:
// 0xFF 0xFF is a data 0xFF, 0xFF 0x00 X is X received with a line error.
void receive_marked(host_port* p, const uint8_t* bytes, ssize_t n)
{
    const uint8_t error_kind = p->parity ? PORT_ERR_PARITY : PORT_ERR_FRAMING;
    for (ssize_t i = 0; i < n; ++i) {
        uint8_t b = bytes[i];
        if (p->mark_state == 1) {
            p->mark_state = b == 0x00 ? 2 : 0;
            if (b != 0x00)
                port_receive(&p->ctl, &host_rules, b, 0);
        } else if (p->mark_state == 2) {
            p->mark_state = 0;
            port_receive(&p->ctl, &host_rules, b, error_kind);
        } else if (b == 0xFF) {
            p->mark_state = 1;
        } else {
            port_receive(&p->ctl, &host_rules, b, 0);
        }
    }
}

// At speed 0 a send in progress keeps the console from idling.
void note_discarding(const host_port* p)
{
    if (p->ctl.flow == -1 && now_ns() - p->discarded_ns < discard_busy_ns)
        plat_line_activity();
}

void pump(host_port* p)
{
    if (p->fd < 0 || p->lost)
        return;
    if (p->ctl.count < p->ctl.ring_size)
        posix_idle_line_looked_at();
    note_discarding(p);
    flush_hold(p);
    pollfd pfd{p->fd, POLLIN, 0};
    if (poll(&pfd, 1, 0) < 0)
        return;
    if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        lose_device(p);
        return;
    }
    if (!(pfd.revents & POLLIN))
        return;
    uint8_t buf[512];
    uint16_t room = static_cast<uint16_t>(p->ctl.ring_size - p->ctl.count);
    if (room == 0)
        return;
    size_t want = room < sizeof buf ? room : sizeof buf;
    ssize_t n = read(p->fd, buf, want);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        lose_device(p);
        return;
    }
    if (n < 0)
        return;
    receive_marked(p, buf, n);
    count_overruns(p);
    plat_line_activity();
}

host_port* open_port(int16_t channel)
{
    if (channel < 0 || channel >= host_channels || ports[channel].fd < 0)
        return nullptr;
    return &ports[channel];
}

// ---- the six operations -------------------------------------------------

int16_t host_getc(int16_t channel)
{
    host_port* p = open_port(channel);
    if (p == nullptr)
        return -1;
    // A waiting byte is taken without asking the device: a reader that
    // empties the ring then costs no system call a byte. Only an empty
    // ring looks for more.
    if (p->ctl.count == 0)
        pump(p);
    return port_getc(&p->ctl, &host_rules);
}

int16_t host_putc(int16_t channel, uint8_t byte)
{
    host_port* p = open_port(channel);
    if (p == nullptr)
        return -1;
    if (p->ctl.flow == -1)
        p->discarded_ns = now_ns();
    pump(p);
    return port_putc(&p->ctl, &host_rules, byte);
}

int16_t host_rx_count(int16_t channel)
{
    host_port* p = open_port(channel);
    if (p == nullptr)
        return 0;
    pump(p);
    return port_rx_count(&p->ctl);
}

int16_t host_tx_busy(int16_t channel)
{
    host_port* p = open_port(channel);
    if (p == nullptr)
        return 0;
    pump(p);
    if (p->lost)
        return 0;
    if (in_flight(p) > 0)
        return 1;
    unsigned int lsr = 0;
    if (p->has_lsr && ioctl(p->fd, TIOCSERGETLSR, &lsr) == 0 && !(lsr & TIOCSER_TEMT))
        return 1;
    return 0;
}

int16_t host_status(int16_t channel)
{
    host_port* p = open_port(channel);
    if (p == nullptr)
        return LINE_DSR_OFF;
    pump(p);
    sample_modem(p);
    return port_status(&p->ctl);
}

// Waits for the at most two characters still on their way, so that the
// restored settings do not cut the last one.
void let_last_characters_leave(host_port* p)
{
    int64_t deadline = now_ns() + 3 * p->char_ns;
    while (!p->lost && in_flight(p) > 0 && now_ns() < deadline) {
        flush_hold(p);
        timespec pause{0, 200000};
        nanosleep(&pause, nullptr);
    }
}

void host_close(int16_t channel, int16_t keep_dtr)
{
    host_port* p = open_port(channel);
    if (p == nullptr)
        return;
    if (!p->lost) {
        let_last_characters_leave(p);
        if (p->has_modem) {
            int bits = keep_dtr ? TIOCM_RTS : TIOCM_RTS | TIOCM_DTR;
            ioctl(p->fd, TIOCMBIC, &bits);
        }
        termios restore = p->saved;
        if (keep_dtr)
            restore.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
        tcsetattr(p->fd, TCSANOW, &restore);
        ioctl(p->fd, TIOCNXCL);
        posix_idle_set_line_fd(-1);
    }
    close(p->fd);
    p->fd = -1;
    port_free(&p->ctl);
}

// ---- opening ------------------------------------------------------------

void report_device(const char* path, const char* reason)
{
    report("\033[31m %s: %s\033[m\n", " %s: %s\n", path, reason);
}

// Finds the device of the channel into path. Returns 0, or -1 after the
// message.
int16_t device_for_channel(int16_t channel, char* path, size_t size)
{
    if (chosen_device[0] != '\0') {
        if (chosen_too_long) {
            report_device(chosen_device, "name too long");
            return -1;
        }
        snprintf(path, size, "%s", chosen_device);
        return 0;
    }
    static char found[host_channels][256];
    int16_t n = host_serial_devices("/dev", "/sys/class/tty", found, host_channels);
    if (channel < 0 || channel >= n) {
        report("\033[31m no serial device for channel %d (%d found)\033[m\n",
               " no serial device for channel %d (%d found)\n", channel, n);
        return -1;
    }
    snprintf(path, size, "%s", found[channel]);
    return 0;
}

// Builds the settings of the line from the device's own.
int16_t line_settings(const termios& base, const line_config* config, termios* t)
{
    host_format f = host_format_from_lcr(config->format);
    *t = base;
    t->c_iflag = INPCK | PARMRK;
    t->c_oflag = 0;
    t->c_lflag = 0;
    t->c_cflag = f.cflag | CREAD | CLOCAL;
    for (cc_t& c : t->c_cc)
        c = 0;
    t->c_cc[VMIN] = 0;
    t->c_cc[VTIME] = 0;
    if (config->speed != 0) {
        speed_t s = host_speed_constant(config->speed);
        if (s == B0)
            return -1;
        cfsetispeed(t, s);
        cfsetospeed(t, s);
    } else {
        cfsetispeed(t, cfgetispeed(&base));
        cfsetospeed(t, cfgetospeed(&base));
    }
    return 0;
}

// A device without modem lines (a pseudo-terminal) has no wire either: it
// keeps only 8-bit characters without parity, and the character format
// matters there for the pacing alone.
bool settings_taken(const termios& want, const termios& got, bool wired)
{
    const tcflag_t cflag_mask = (wired ? host_format_cflag_mask : 0) | CREAD | CLOCAL;
    return (want.c_cflag & cflag_mask) == (got.c_cflag & cflag_mask) &&
           want.c_iflag == got.c_iflag && want.c_lflag == got.c_lflag &&
           cfgetospeed(&want) == cfgetospeed(&got) && cfgetispeed(&want) == cfgetispeed(&got) &&
           got.c_cc[VMIN] == 0 && got.c_cc[VTIME] == 0;
}

bool has_modem_lines(int fd)
{
    int lines = 0;
    return ioctl(fd, TIOCMGET, &lines) == 0;
}

// Opens and sets up the device. Returns the descriptor, or -1 after the
// message.
int open_device(host_port* p, const char* path, const line_config* config)
{
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        report_device(path, strerror(errno));
        return -1;
    }
    const char* fault = nullptr;
    termios wanted{};
    termios got{};
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        fault = strerror(errno == EWOULDBLOCK ? EBUSY : errno);
    else if (tcflush(fd, TCIFLUSH), tcgetattr(fd, &p->saved) != 0)  // what came before is stale
        fault = strerror(errno);
    else if (line_settings(p->saved, config, &wanted) != 0)
        fault = "speed not supported by the host";
    else if (tcsetattr(fd, TCSANOW, &wanted) != 0 || tcgetattr(fd, &got) != 0)
        fault = strerror(errno);
    else if (!settings_taken(wanted, got, has_modem_lines(fd))) {
        tcsetattr(fd, TCSANOW, &p->saved);
        fault = "line settings not taken by the device";
    }
    if (fault != nullptr) {
        report_device(path, fault);
        close(fd);
        return -1;
    }
    ioctl(fd, TIOCEXCL);
    host_format f = host_format_from_lcr(config->format);
    int32_t bits = host_speed_value(cfgetospeed(&got));
    p->char_ns = f.half_bits * ns_per_s / (2 * static_cast<int64_t>(bits > 0 ? bits : 9600));
    p->parity = f.parity;
    return fd;
}

void sample_capabilities(host_port* p)
{
    int lines = TIOCM_DTR | TIOCM_RTS;
    p->has_modem = ioctl(p->fd, TIOCMBIS, &lines) == 0 && ioctl(p->fd, TIOCMGET, &lines) == 0;
    serial_icounter_struct counts{};
    p->has_icount = ioctl(p->fd, TIOCGICOUNT, &counts) == 0;
    p->overruns_seen = static_cast<uint32_t>(counts.overrun + counts.buf_overrun);
    unsigned int lsr = 0;
    p->has_lsr = ioctl(p->fd, TIOCSERGETLSR, &lsr) == 0;
    p->ctl.dsr_on = 1;
    p->ctl.cts_on = 1;
    sample_modem(p);
}

}  // namespace

int16_t line_open_host(int16_t channel, line_config* config)
{
    init_ports();
    if (channel < 0 || channel >= host_channels) {
        report("\033[31m no serial device for channel %d\033[m\n",
               " no serial device for channel %d\n", channel);
        return -1;
    }
    host_port* p = &ports[channel];
    if (p->fd >= 0)
        host_close(channel, 0);
    char path[256];
    if (device_for_channel(channel, path, sizeof path) != 0)
        return -1;
    if (port_setup(&p->ctl, config) != 0)
        return -1;
    int fd = open_device(p, path, config);
    if (fd < 0) {
        port_free(&p->ctl);
        return -1;
    }
    p->fd = fd;
    p->lost = false;
    p->hold_len = 0;
    p->mark_state = 0;
    p->wire_free_ns = 0;
    p->discarded_ns = -discard_busy_ns;
    sample_capabilities(p);
    port_speed_set(&p->ctl, config);
    snprintf(current_device, sizeof current_device, "%s", path);
    line_ops = line_operations{host_getc, host_putc, host_rx_count,
                               host_tx_busy, host_status, host_close};
    posix_idle_set_line_fd(fd);
    return 0;
}

const char* line_host_device(void)
{
    return current_device;
}

void line_host_set_device(const char* path)
{
    const char* name = path ? path : "";
    chosen_too_long = strlen(name) >= sizeof chosen_device;
    snprintf(chosen_device, sizeof chosen_device, "%s", name);
}
