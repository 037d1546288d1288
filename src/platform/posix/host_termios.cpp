// The host line's POSIX back end: a serial device (or pseudo-terminal)
// through termios, behind the shared part of host_port.
//
// The device is opened without waiting and locked for this process; its
// settings are kept to be put back at the close. Received bytes come marked
// by PARMRK, so a line error is known for the byte it hit; overruns come from
// TIOCGICOUNT where the driver counts them. A hang-up, or a modem-line
// sample that fails as a missing device does, means the device is gone.
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "frame/report.h"
#include "frame/run_config.h"
#include "platform/posix/host_line.h"
#include "platform/posix/host_marks.h"
#include "platform/posix/host_net.h"
#include "line/host_port.h"
#include "line/line.h"
#include "platform/posix/posix_host.h"
#include "platform/posix/posix_idle.h"

namespace {

struct termios_device {
    int fd = -1;
    bool has_modem;    // TIOCMGET works (a pseudo-terminal has no modem lines)
    bool has_icount;   // TIOCGICOUNT works
    bool has_lsr;      // TIOCSERGETLSR works
    bool has_queue;    // an output queue of its own (a pseudo-terminal has none)
    int16_t parity;    // the line checks parity: error marks count as parity
    int16_t mark_state;  // PARMRK parse: 0 plain, 1 after 0xFF, 2 after 0xFF 0x00
    uint32_t overruns_seen;
    termios saved;          // the settings as found, put back at the close
    char path[256];
    char restart_path[256];  // closed for a restart: its next open keeps saved
};

termios_device devices[host_channels];
posix_idle_line waited_line = {-1, host_waited_has_room, host_waited_service, host_waited_quiet,
                               host_waited_service_at};

termios_device* device_of(host_port* port)
{
    return &devices[port->channel];
}

int32_t device_write(host_port* port, const uint8_t* bytes, int32_t len)
{
    ssize_t n = write(device_of(port)->fd, bytes, static_cast<size_t>(len));
    if (n >= 0)
        return static_cast<int32_t>(n);
    return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

int32_t device_queued(host_port* port)
{
    termios_device* d = device_of(port);
    int queued = 0;
    if (!d->has_queue || ioctl(d->fd, TIOCOUTQ, &queued) != 0 || queued < 0)
        return 0;
    return queued;
}

int16_t device_tx_empty(host_port* port)
{
    termios_device* d = device_of(port);
    unsigned int lsr = 0;
    if (!d->has_lsr || ioctl(d->fd, TIOCSERGETLSR, &lsr) != 0)
        return -1;
    return (lsr & TIOCSER_TEMT) ? 1 : 0;
}

// The device is read without waiting (O_NONBLOCK) with VMIN 1, so that an
// empty device answers EAGAIN and only a hung-up one reads as 0: one system
// call a look, whether bytes came or not.
int32_t device_read(host_port* port, int32_t room)
{
    termios_device* d = device_of(port);
    uint8_t buf[4096];  // a pseudo-terminal hands over up to 4095 at once
    size_t want = static_cast<size_t>(room) < sizeof buf ? static_cast<size_t>(room) : sizeof buf;
    if (want == 0) {
        pollfd pfd{d->fd, POLLIN, 0};
        return poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) ? -1 : 0;
    }
    ssize_t n = read(d->fd, buf, want);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    if (n <= 0)
        return -1;
    host_marks_receive(port, &d->mark_state, d->parity ? PORT_ERR_PARITY : PORT_ERR_FRAMING, buf,
                       static_cast<size_t>(n));
    return static_cast<int32_t>(n);
}

int16_t device_modem_get(host_port* port, int16_t* dsr, int16_t* cts)
{
    termios_device* d = device_of(port);
    if (!d->has_modem)
        return 1;
    int lines = 0;
    if (ioctl(d->fd, TIOCMGET, &lines) != 0)
        return errno == EIO || errno == ENODEV || errno == ENXIO ? -1 : 1;
    *dsr = (lines & TIOCM_DSR) ? 1 : 0;
    *cts = (lines & TIOCM_CTS) ? 1 : 0;
    return 0;
}

void device_rts_set(host_port* port, int16_t on)
{
    termios_device* d = device_of(port);
    if (!d->has_modem)
        return;
    int bits = TIOCM_RTS;
    ioctl(d->fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

uint16_t device_overruns(host_port* port)
{
    termios_device* d = device_of(port);
    if (!d->has_icount)
        return 0;
    serial_icounter_struct counts{};
    if (ioctl(d->fd, TIOCGICOUNT, &counts) != 0)
        return 0;
    uint32_t total = static_cast<uint32_t>(counts.overrun + counts.buf_overrun);
    uint16_t added = static_cast<uint16_t>(total - d->overruns_seen);
    d->overruns_seen = total;
    return added;
}

void device_wait_until(host_port*, int64_t deadline_ns)
{
    timespec until{static_cast<time_t>(deadline_ns / host_ns_per_s),
                   static_cast<long>(deadline_ns % host_ns_per_s)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

void device_gone(host_port*)
{
    host_port_set_waited(nullptr);
}

void device_close(host_port* port, int16_t keep_dtr, int16_t lost)
{
    termios_device* d = device_of(port);
    if (!lost) {
        if (d->has_modem) {
            int bits = keep_dtr ? TIOCM_RTS : TIOCM_RTS | TIOCM_DTR;
            ioctl(d->fd, TIOCMBIC, &bits);
        }
        termios restore = d->saved;
        if (keep_dtr)
            restore.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
        tcsetattr(d->fd, TCSANOW, &restore);
        ioctl(d->fd, TIOCNXCL);
    }
    // A close that keeps DTR up is a restart: the settings to put back at
    // the end stay those found at the first open, not the changed ones.
    snprintf(d->restart_path, sizeof d->restart_path, "%s", keep_dtr && !lost ? d->path : "");
    if (host_port_waited() == port)
        host_port_set_waited(nullptr);
    close(d->fd);
    d->fd = -1;
}

const host_device_ops termios_ops = {device_write,    device_queued,     device_tx_empty,
                                     device_read,     device_modem_get,  device_rts_set,
                                     device_overruns, device_wait_until, device_gone,
                                     device_close};

// ---- opening ------------------------------------------------------------

int16_t listed_devices(char (*names)[host_device_name_size], int16_t max)
{
    return host_serial_devices("/dev", "/sys/class/tty", names, max);
}

int16_t device_path(const char* name, char* path, size_t size)
{
    return snprintf(path, size, "%s", name) < static_cast<int>(size) ? 0 : -1;
}

const host_device_list termios_devices = {listed_devices, device_path};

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
    t->c_cc[VMIN] = 1;  // with O_NONBLOCK: EAGAIN when empty, 0 only when hung up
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
           got.c_cc[VMIN] == 1 && got.c_cc[VTIME] == 0;
}

bool has_modem_lines(int fd)
{
    int lines = 0;
    return ioctl(fd, TIOCMGET, &lines) == 0;
}

// Sets the line's settings over base. Returns nullptr, or the fault.
const char* apply_settings(int fd, const termios& base, const line_config* config, termios* got)
{
    termios wanted{};
    if (line_settings(base, config, &wanted) != 0)
        return "speed not supported by the host";
    if (tcsetattr(fd, TCSANOW, &wanted) != 0 || tcgetattr(fd, got) != 0)
        return strerror(errno);
    if (!settings_taken(wanted, *got, has_modem_lines(fd))) {
        tcsetattr(fd, TCSANOW, &base);
        return "line settings not taken by the device";
    }
    return nullptr;
}

// Opens and sets up the device. Returns the descriptor, or -1 after the
// message; sets char_ns to one character's time. After a restart of the
// same device the settings found at its first open stay the ones to put
// back.
int open_device(termios_device* d, const char* path, const line_config* config,
                int64_t* char_ns)
{
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        host_report_device(path, strerror(errno));
        return -1;
    }
    const char* fault = nullptr;
    termios found{};
    termios got{};
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        fault = strerror(errno == EWOULDBLOCK ? EBUSY : errno);
    } else if (tcflush(fd, TCIFLUSH), tcgetattr(fd, &found) != 0) {  // what came before is stale
        fault = strerror(errno);
    } else {
        if (strcmp(d->restart_path, path) != 0)
            d->saved = found;
        fault = apply_settings(fd, d->saved, config, &got);
    }
    d->restart_path[0] = '\0';
    if (fault != nullptr) {
        host_report_device(path, fault);
        close(fd);
        return -1;
    }
    ioctl(fd, TIOCEXCL);
    snprintf(d->path, sizeof d->path, "%s", path);
    host_format f = host_format_from_lcr(config->format);
    int32_t bits = host_speed_value(cfgetospeed(&got));
    *char_ns = f.half_bits * host_ns_per_s / (2 * static_cast<int64_t>(bits > 0 ? bits : 9600));
    d->parity = f.parity;
    return fd;
}

// The slave end of a pseudo-terminal hands each write straight to its
// master: TIOCOUTQ always says 0 there, so it is not asked a byte.
bool pseudo_terminal(int fd)
{
    const unsigned int unix98_slave_first = 136;
    const unsigned int unix98_slave_count = 8;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    return major(st.st_rdev) - unix98_slave_first < unix98_slave_count;
}

void sample_capabilities(termios_device* d)
{
    int lines = TIOCM_DTR | TIOCM_RTS;
    d->has_modem = ioctl(d->fd, TIOCMBIS, &lines) == 0 && ioctl(d->fd, TIOCMGET, &lines) == 0;
    serial_icounter_struct counts{};
    d->has_icount = ioctl(d->fd, TIOCGICOUNT, &counts) == 0;
    d->overruns_seen = static_cast<uint32_t>(counts.overrun + counts.buf_overrun);
    unsigned int lsr = 0;
    d->has_lsr = ioctl(d->fd, TIOCSERGETLSR, &lsr) == 0;
    d->has_queue = !pseudo_terminal(d->fd);
}

// Puts back the settings of every open device. Async-signal-safe: called
// on a crash signal.
void restore_at_crash(void)
{
    for (const termios_device& d : devices) {
        if (d.fd >= 0)
            tcsetattr(d.fd, TCSANOW, &d.saved);
    }
}

}  // namespace

void host_waits_watch(const host_port* port)
{
    waited_line.fd = port != nullptr ? static_cast<int>(port->wait_handle) : -1;
    posix_idle_set_line(port != nullptr ? &waited_line : nullptr);
}

int64_t host_clock_ns(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * host_ns_per_s + ts.tv_nsec;
}

int16_t line_open_host(int16_t channel, line_config* config)
{
    bool too_long = false;
    const char* chosen = host_chosen_device(&too_long);
    if (!too_long && host_net_line(chosen))
        return host_net_open(channel, config, chosen);
    host_port* p = host_port_prepare(channel, config);
    if (p == nullptr)
        return -1;
    termios_device* d = &devices[channel];
    char path[256];
    int64_t char_ns = 0;
    if (host_device_for_channel(channel, &termios_devices, path, sizeof path) != 0) {
        host_port_abandon(p);
        return -1;
    }
    int fd = open_device(d, path, config, &char_ns);
    if (fd < 0) {
        host_port_abandon(p);
        return -1;
    }
    d->fd = fd;
    d->mark_state = 0;
    posix_at_fatal_signal(restore_at_crash);
    sample_capabilities(d);
    host_port_start(p, &termios_ops, config, char_ns);
    if (!d->has_queue)
        p->ahead_max = host_no_wire_ahead_max;
    p->wait_handle = fd;
    host_set_current_device(path);
    host_port_set_waited(p);
    return 0;
}
