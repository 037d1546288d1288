// The line model of ncsim: one serial line with its character timing, the
// controller's receive buffer and flow control, and the standard-input
// commands. Everything runs on one thread; every wait of the sim_line API
// goes through pump(), which sleeps until the next event of the model.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>

#include "sim_internal.h"
#include "sim_line.h"

namespace {

enum class flow_kind { none, dc, dc93, rts };

struct arrival {
    uint8_t byte;
    int64_t at_ns;    // when its last bit has arrived
    bool after_stop;  // korta wrote it after a stop had been sent
};

struct model {
    int fd = -1;        // pty master or the device
    int slave_fd = -1;  // pty only: kept open so korta's closes do not hang it up
    bool pty = false;
    long speed = 9600;
    int half_bits = 22;
    int64_t char_ns = 0;
    flow_kind flow = flow_kind::none;
    size_t buffer_size = 256;
    size_t high = 192;
    size_t low = 64;
    bool auto_flow = true;
    bool start_dc1 = true;
    bool obey = false;
    bool held = false;  // korta sent DC3 (obeying)
    bool stopped = false;
    uint64_t after_stop = 0;  // characters that arrived after the stop was sent
    int64_t stop_ns = 0;
    std::map<uint64_t, uint64_t> after_stop_counts;  // characters after a stop -> stops
    uint64_t written_after_stop = 0;  // characters korta wrote after the stop was sent
    uint64_t stop_excuse = 0;         // of them, what ncsim's own delay let through
    std::map<uint64_t, uint64_t> written_after_counts;
    size_t stop_room = 0;  // the buffer's size for what korta writes after the stop
    uint64_t overflow = 0;
    std::deque<arrival> wire_in;  // korta's bytes still on the wire
    int64_t wire_in_free_ns = 0;  // when the last of them arrives
    int64_t strict_free_ns = 0;   // the same on a line that never catches up
    std::deque<uint8_t> rx;       // the controller's receive buffer
    std::deque<uint8_t> tx;       // data waiting to be sent
    int64_t tx_free_ns = 0;
    bool stop = false;
    bool korta_is_open = false;
    bool flush_seen = false;  // korta flushed its input: it has just opened
    long korta_speed = 0;
    int64_t next_open_check_ns = 0;
    bool stdin_open = true;
    std::string stdin_line;
    std::map<std::string, std::function<void(const std::string&)>> commands;
    std::vector<std::pair<std::string, std::string>> summary;
    FILE* store = nullptr;
    bool trace = false;
    bool spin = false;  // never sleeps: reads korta's bytes the moment they come
    bool taking = false;  // the role waits in recv() for its next byte
    uint64_t arrivals = 0;  // every byte that arrived, flow codes included
    uint64_t read_total = 0;    // every byte read from the line
    uint64_t read_at_stop = 0;  // read_total when the stop in force went out
    std::string stop_reads;     // per stop "read before:read after", comma-separated
    std::string line_at_first_byte;  // speed and character format then
    sim_counters counters;
};

model m;
volatile sig_atomic_t signalled = 0;

int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void on_signal(int) { signalled = 1; }

void trace(const char* dir, uint8_t b)
{
    if (m.trace)
        fprintf(stderr, "ncsim %.6f %s %02x\n", now_ns() / 1e9, dir, b);
}

void write_byte(uint8_t b)
{
    int64_t now = now_ns();
    m.tx_free_ns = (m.tx_free_ns > now ? m.tx_free_ns : now) + m.char_ns;
    for (;;) {
        ssize_t n = write(m.fd, &b, 1);
        if (n == 1)
            break;
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            fprintf(stderr, "ncsim: write: %s\n", strerror(errno));
            m.stop = true;
            return;
        }
        pollfd pfd{m.fd, POLLOUT, 0};
        poll(&pfd, 1, 10);
    }
    ++m.counters.tx_bytes;
    trace("tx", b);
}

void set_rts(bool on)
{
    if (m.pty)
        return;  // a pseudo-terminal has no modem lines
    int bits = TIOCM_RTS;
    ioctl(m.fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

uint8_t stop_code() { return m.flow == flow_kind::dc93 ? 0x93 : 0x13; }

// Whether the automatic flow control reaches korta. Then what korta wrote
// before a stop was sent still finds room, beyond --buffer if need be: had
// ncsim read it in time, the stop would have gone out sooner. What it
// writes after the stop has the room the buffer keeps above its stop mark,
// above all that came before.
bool korta_can_be_stopped()
{
    return m.auto_flow && (m.flow == flow_kind::dc || m.flow == flow_kind::dc93 ||
                           (m.flow == flow_kind::rts && !m.pty));
}

// A role that waits for its next byte takes each as it arrives: what ncsim
// read late and finds due all at once comes in as the buffer has room, as
// it would have, had ncsim read it in time. Without a stop to reach korta,
// that is the only way the buffer stays within its size; a role that is
// not taking (a pause, a delay) lets it fill and overflow.
bool holds_back_for_the_taker()
{
    return m.taking && !korta_can_be_stopped() && m.rx.size() >= m.buffer_size;
}

bool buffer_full_for(const arrival& a)
{
    if (!korta_can_be_stopped())
        return m.rx.size() >= m.buffer_size;
    return a.after_stop && m.rx.size() >= m.stop_room;
}

void deliver(const arrival& a)
{
    ++m.arrivals;
    if (m.counters.first_arrival_ns == 0)
        m.counters.first_arrival_ns = a.at_ns;
    m.counters.last_arrival_ns = a.at_ns;
    trace("rx", a.byte);
    if (m.stopped && a.at_ns > m.stop_ns) {
        ++m.after_stop;
        if (m.after_stop > m.counters.max_after_dc3)
            m.counters.max_after_dc3 = m.after_stop;
    }
    if (m.obey && (a.byte == 0x11 || a.byte == 0x13 || a.byte == 0x93)) {
        m.held = a.byte != 0x11;
        ++(m.held ? m.counters.korta_dc3 : m.counters.korta_dc1);
        return;
    }
    ++m.counters.rx_bytes;
    if (m.store)
        fputc(a.byte, m.store);
    if (buffer_full_for(a)) {
        ++m.overflow;
        return;
    }
    m.rx.push_back(a.byte);
    if (m.auto_flow && m.flow != flow_kind::none && !m.stopped && m.rx.size() >= m.high)
        sim_line().stop_korta();
}

size_t read_line();
long speed_value(speed_t c);

// korta's end is open while its settings have ICANON clear. Each open also
// flushes the input (korta's open discards what came before), which packet
// mode reports at once: so even a close and a quick re-open, too fast for
// the settings to be seen changing, counts as an open. Returns true when
// korta's end opened or closed.
bool check_korta_open(int64_t now)
{
    if (!m.pty || now < m.next_open_check_ns)
        return false;
    m.next_open_check_ns = now + 1000000;
    read_line();  // a flush report comes before the settings that follow it
    termios t{};
    if (tcgetattr(m.slave_fd, &t) != 0)
        return false;
    bool open_now = (t.c_lflag & ICANON) == 0;
    // The open's own flush may be reported only now, between the read
    // above and the look at the settings: it is part of this open.
    if (open_now && !m.korta_is_open) {
        read_line();
        m.flush_seen = false;
    }
    bool reopened = open_now && m.flush_seen;
    if (open_now)
        m.flush_seen = false;
    if (open_now == m.korta_is_open && !reopened)
        return false;
    m.korta_is_open = open_now;
    if (!open_now)
        return true;
    ++m.counters.opens;
    m.korta_speed = static_cast<long>(cfgetospeed(&t));
    if (m.start_dc1 && (m.flow == flow_kind::dc || m.flow == flow_kind::dc93))
        sim_line().release_korta();
    return true;
}

void run_command(const std::string& line)
{
    size_t sp = line.find(' ');
    std::string name = line.substr(0, sp);
    std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
    auto it = m.commands.find(name);
    if (it != m.commands.end())
        it->second(rest);
    else if (!name.empty())
        fprintf(stderr, "ncsim: unknown command \"%s\"\n", name.c_str());
}

void read_stdin()
{
    char buf[1024];
    ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            m.stdin_open = false;
            m.stop = true;
        }
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n') {
            if (!m.stdin_line.empty() && m.stdin_line.back() == '\r')
                m.stdin_line.pop_back();
            run_command(m.stdin_line);
            m.stdin_line.clear();
        } else if (m.stdin_line.size() < 65536) {
            m.stdin_line.push_back(buf[i]);
        }
    }
}

// The speed and the character format of the line as korta's first byte
// finds them, in termios words. On a pseudo-terminal the kernel keeps
// neither a data size below 8 nor the parity enable: they read CS8 and
// without PARENB; the speed, CSTOPB, PARODD and CMSPAR are kept.
void note_line_settings()
{
    termios t{};
    if (tcgetattr(m.pty ? m.slave_fd : m.fd, &t) != 0)
        return;
    static const char* const sizes[] = {"CS5", "CS6", "CS7", "CS8"};
    const tcflag_t c = t.c_cflag;
    std::string words = std::to_string(speed_value(cfgetospeed(&t))) + " " +
                        sizes[(c & CSIZE) == CS5 ? 0 : (c & CSIZE) == CS6 ? 1 : (c & CSIZE) == CS7 ? 2 : 3];
    const std::pair<tcflag_t, const char*> flags[] = {
        {CSTOPB, "CSTOPB"}, {PARENB, "PARENB"}, {PARODD, "PARODD"}, {CMSPAR, "CMSPAR"}};
    for (auto& f : flags)
        if (c & f.first)
            words += std::string(" ") + f.second;
    m.line_at_first_byte = words;
}

// A stop's reads: what had reached the line when it went out, and what
// came after until its release.
void note_stop_reads()
{
    m.stop_reads += (m.stop_reads.empty() ? "" : ",") + std::to_string(m.read_at_stop) + ":" +
                    std::to_string(m.read_total - m.read_at_stop);
}

// A UART has two characters on the way at most: of what ncsim read at
// once (the pseudo-terminal hands korta's bytes over in bursts when the
// kernel is busy, however tightly korta paced them), all but the last two
// have arrived by now.
void keep_two_on_the_way(int64_t now)
{
    int on_the_way = 0;
    for (auto it = m.wire_in.rbegin(); it != m.wire_in.rend() && it->at_ns > now; ++it) {
        if (++on_the_way > 2)
            it->at_ns = now;
    }
}

// Reads what korta has written so far, once. Returns the data bytes read,
// 1 for a report of a pseudo-terminal's queues, 0 when nothing came. What
// it reads is on the line from the moment of the read: a time taken before
// (a stop sent since) would put it on the wire too soon.
size_t read_line()
{
    uint8_t packet[4097];
    ssize_t n = read(m.fd, packet, sizeof packet);
    const int64_t now = now_ns();
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) {
            fprintf(stderr, "ncsim: read: %s\n", strerror(errno));
            m.stop = true;
        }
        return 0;
    }
    const uint8_t* buf = packet;
    if (m.pty) {
        // Packet mode: a first byte of 0 is followed by data, else it is a
        // report of the slave's queues.
        if (n == 0)
            return 0;
        if (packet[0] != TIOCPKT_DATA) {
            if (packet[0] & TIOCPKT_FLUSHREAD) {
                m.flush_seen = true;
                ++m.counters.flushes;
            }
            return 1;
        }
        ++buf;
        --n;
    }
    if (n > 0 && m.read_total == 0)
        note_line_settings();
    m.read_total += static_cast<uint64_t>(n);
    if (m.stopped)
        m.written_after_stop += static_cast<uint64_t>(n);
    for (ssize_t i = 0; i < n; ++i) {
        // The strict line: one character time after the other, however late
        // ncsim itself read them. It tells how far korta seemed ahead.
        m.strict_free_ns = (m.strict_free_ns > now ? m.strict_free_ns : now) + m.char_ns;
        uint64_t ahead = static_cast<uint64_t>((m.strict_free_ns - now + m.char_ns - 1) / m.char_ns);
        if (ahead > m.counters.max_ahead)
            m.counters.max_ahead = ahead;
        // Delivery follows the line too, but a byte that ncsim read late is
        // never held back more than the two characters a UART has on the
        // way (shift and holding register), so ncsim's own delays do not
        // pile up as a backlog.
        int64_t at = (m.wire_in_free_ns > now ? m.wire_in_free_ns : now) + m.char_ns;
        if (at > now + 2 * m.char_ns)
            at = now + 2 * m.char_ns;
        m.wire_in_free_ns = at;
        m.wire_in.push_back({buf[i], at, m.stopped});
    }
    keep_two_on_the_way(now);
    return static_cast<size_t>(n);
}

// Takes in everything korta has written up to now: a read that finds
// nothing waiting first lets the kernel hand over what is still on its way
// through the terminal's buffers, so what comes after it was written later.
// Returns when that last, empty read ended.
int64_t take_in_what_was_written()
{
    for (int i = 0; i < 64; ++i) {
        if (read_line() == 0 || m.stop)
            break;
    }
    return now_ns();
}

void note_written_after_stop()
{
    uint64_t excused = std::min(m.written_after_stop, m.stop_excuse);
    uint64_t written = m.written_after_stop - excused;
    m.counters.excused_after_dc3 += excused;
    ++m.written_after_counts[written];
    if (written > m.counters.max_written_after_dc3)
        m.counters.max_written_after_dc3 = written;
}

bool may_send_data(int64_t now)
{
    return !m.tx.empty() && !m.held && now >= m.tx_free_ns - m.char_ns / 2;
}

// Runs the model until deadline_ns, or only once when deadline_ns is 0.
// Returns early when something moved (so callers can test their wait).
void pump(int64_t deadline_ns)
{
    for (;;) {
        if (signalled)
            m.stop = true;
        int64_t now = now_ns();
        bool moved = false;
        while (!m.wire_in.empty() && m.wire_in.front().at_ns <= now &&
               !holds_back_for_the_taker()) {
            arrival a = m.wire_in.front();
            m.wire_in.pop_front();
            deliver(a);
            moved = true;
        }
        if (check_korta_open(now))
            moved = true;
        if (may_send_data(now)) {
            write_byte(m.tx.front());
            m.tx.pop_front();
            moved = true;
        }
        if (moved || m.stop || deadline_ns == 0 || now >= deadline_ns)
            return;
        int64_t wake = deadline_ns;
        if (!m.wire_in.empty() && m.wire_in.front().at_ns < wake)
            wake = m.wire_in.front().at_ns;
        if (!m.tx.empty() && !m.held && m.tx_free_ns - m.char_ns / 2 < wake)
            wake = m.tx_free_ns - m.char_ns / 2;
        if (m.pty && m.next_open_check_ns < wake)
            wake = m.next_open_check_ns;
        int64_t wait = wake > now && !m.spin ? wake - now : 0;
        timespec ts{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
        pollfd fds[2] = {{m.fd, POLLIN, 0}, {0, POLLIN, 0}};
        int nfds = m.stdin_open ? 2 : 1;
        if (ppoll(fds, static_cast<nfds_t>(nfds), &ts, nullptr) < 0)
            continue;
        if (fds[0].revents & POLLIN)
            read_line();
        else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            fprintf(stderr, "ncsim: the line went away\n");
            m.stop = true;
        }
        if (nfds == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            read_stdin();
    }
}

void add_base_commands()
{
    sim_line line;
    line.add_command("send-hex", [](const std::string& rest) {
        std::string bytes;
        if (sim_parse_hex(rest, &bytes))
            m.tx.insert(m.tx.end(), bytes.begin(), bytes.end());
        else
            fprintf(stderr, "ncsim: send-hex: bad hexadecimal \"%s\"\n", rest.c_str());
    });
    line.add_command("send-text", [](const std::string& rest) {
        m.tx.insert(m.tx.end(), rest.begin(), rest.end());
    });
    line.add_command("send-file", [](const std::string& rest) {
        FILE* f = fopen(rest.c_str(), "rb");
        if (!f) {
            fprintf(stderr, "ncsim: send-file %s: %s\n", rest.c_str(), strerror(errno));
            return;
        }
        for (int c; (c = fgetc(f)) != EOF;)
            m.tx.push_back(static_cast<uint8_t>(c));
        fclose(f);
    });
    line.add_command("dc1", [](const std::string&) { sim_line().release_korta(); });
    line.add_command("dc3", [](const std::string&) { sim_line().stop_korta(); });
    line.add_command("quit", [](const std::string&) { m.stop = true; });
    line.add_command("stats", [](const std::string&) {
        printf("stats rx_bytes=%llu tx_bytes=%llu dc3_sent=%llu max_after_dc3=%llu "
               "korta_dc1=%llu korta_dc3=%llu\n",
               static_cast<unsigned long long>(m.counters.rx_bytes),
               static_cast<unsigned long long>(m.counters.tx_bytes),
               static_cast<unsigned long long>(m.counters.dc3_sent),
               static_cast<unsigned long long>(m.counters.max_after_dc3),
               static_cast<unsigned long long>(m.counters.korta_dc1),
               static_cast<unsigned long long>(m.counters.korta_dc3));
        fflush(stdout);
    });
}

bool set_raw(int fd, speed_t speed, const sim_args& args, bool device)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (device) {
        int half = 0, data = 8, parity = 0, stop_half = 2;
        sim_parse_format(args.get("format", "8N2"), &half, &data, &parity, &stop_half);
        static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
        t.c_cflag |= sizes[data - 5] | (stop_half > 2 ? CSTOPB : 0);
        if (parity != 0)
            t.c_cflag |= PARENB | (parity == 2 || parity == 3 ? PARODD : 0) |
                         (parity >= 3 ? CMSPAR : 0);
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
    }
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

speed_t speed_constant(long speed)
{
    static const std::pair<long, speed_t> table[] = {
        {75, B75},     {150, B150},   {300, B300},     {600, B600},     {1200, B1200},
        {2400, B2400}, {4800, B4800}, {9600, B9600},   {19200, B19200}, {38400, B38400},
        {57600, B57600}, {115200, B115200}};
    for (auto& e : table)
        if (e.first == speed)
            return e.second;
    return B0;
}

long speed_value(speed_t c)
{
    static const std::pair<long, speed_t> table[] = {
        {75, B75},     {150, B150},   {300, B300},   {600, B600},     {1200, B1200},
        {2400, B2400}, {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400}};
    for (auto& e : table)
        if (e.second == c)
            return e.first;
    return 0;
}

}  // namespace

// ---- options helpers -------------------------------------------------------

void sim_args::add(const std::string& key, const std::string& value)
{
    items_.emplace_back(key, value);
}

bool sim_args::has(const std::string& key) const
{
    for (auto& kv : items_)
        if (kv.first == key)
            return true;
    return false;
}

std::string sim_args::get(const std::string& key, const std::string& fallback) const
{
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if (it->first == key)
            return it->second;
    return fallback;
}

long sim_args::number(const std::string& key, long fallback) const
{
    std::string v = get(key, "");
    if (v.empty())
        return fallback;
    char* end = nullptr;
    long n = strtol(v.c_str(), &end, 0);
    return *end == '\0' ? n : fallback;
}

std::string sim_parse_format(const std::string& text, int* half_bits, int* data_bits,
                             int* parity, int* stop_half_bits)
{
    if (text.size() < 3 || text[0] < '5' || text[0] > '8')
        return "format must look like 8N2, 7E1 or 5N1.5";
    int data = text[0] - '0';
    const char* kinds = "NEOMS";
    const char* k = strchr(kinds, toupper(static_cast<unsigned char>(text[1])));
    if (k == nullptr || *k == '\0')
        return "parity must be one of N E O M S";
    std::string stop = text.substr(2);
    int stop_half;
    if (stop == "1")
        stop_half = 2;
    else if (stop == "2")
        stop_half = 4;
    else if (stop == "1.5")
        stop_half = 3;
    else
        return "stop bits must be 1, 1.5 or 2";
    *data_bits = data;
    *parity = static_cast<int>(k - kinds);
    *stop_half_bits = stop_half;
    *half_bits = 2 * (1 + data + (*parity ? 1 : 0)) + stop_half;
    return "";
}

bool sim_parse_hex(const std::string& text, std::string* bytes)
{
    std::string digits;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == ' ' || c == ',' || c == '\t')
            continue;
        if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            if (digits.size() % 2 != 0)
                return false;
            ++i;
            continue;
        }
        if (!isxdigit(static_cast<unsigned char>(c)))
            return false;
        digits.push_back(c);
    }
    if (digits.size() % 2 != 0)
        return false;
    bytes->clear();
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes->push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return true;
}

// ---- opening and closing ------------------------------------------------

std::string sim_open(const sim_args& args)
{
    m.speed = args.number("speed", 9600);
    speed_t sc = speed_constant(m.speed);
    if (sc == B0) {
        fprintf(stderr, "ncsim: speed %ld is not a serial speed\n", m.speed);
        return "";
    }
    int data = 8, parity = 0, stop_half = 4;
    std::string bad = sim_parse_format(args.get("format", "8N2"), &m.half_bits, &data, &parity,
                                       &stop_half);
    if (!bad.empty()) {
        fprintf(stderr, "ncsim: %s\n", bad.c_str());
        return "";
    }
    m.char_ns = static_cast<int64_t>(m.half_bits) * 1000000000 / (2 * m.speed);
    std::string flow = args.get("flow", "none");
    if (flow == "none")
        m.flow = flow_kind::none;
    else if (flow == "dc")
        m.flow = flow_kind::dc;
    else if (flow == "dc93")
        m.flow = flow_kind::dc93;
    else if (flow == "rts")
        m.flow = flow_kind::rts;
    else {
        fprintf(stderr, "ncsim: --flow must be none, dc, dc93 or rts\n");
        return "";
    }
    m.buffer_size = static_cast<size_t>(args.number("buffer", 256));
    m.high = static_cast<size_t>(args.number("high", static_cast<long>(m.buffer_size * 3 / 4)));
    m.low = static_cast<size_t>(args.number("low", static_cast<long>(m.buffer_size / 4)));
    if (m.buffer_size == 0 || m.low >= m.high || m.high > m.buffer_size) {
        fprintf(stderr, "ncsim: need 0 <= --low < --high <= --buffer\n");
        return "";
    }
    m.start_dc1 = !args.has("no-start-dc1");
    m.trace = args.has("trace");
    m.spin = args.has("spin");
    if (args.has("obey"))
        sim_line().set_obey(true, !args.has("no-wait-dc1"));
    if (args.has("store")) {
        m.store = fopen(args.get("store").c_str(), "wb");
        if (!m.store) {
            fprintf(stderr, "ncsim: --store %s: %s\n", args.get("store").c_str(), strerror(errno));
            return "";
        }
    }
    std::string path;
    if (args.has("device")) {
        path = args.get("device");
        m.fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m.fd < 0 || !set_raw(m.fd, sc, args, true)) {
            fprintf(stderr, "ncsim: %s: %s\n", path.c_str(), strerror(errno));
            return "";
        }
        int bits = TIOCM_DTR | TIOCM_RTS;
        ioctl(m.fd, TIOCMBIS, &bits);
        m.korta_is_open = true;  // a real line cannot tell
    } else {
        char name[256];
        if (openpty(&m.fd, &m.slave_fd, name, nullptr, nullptr) != 0) {
            fprintf(stderr, "ncsim: openpty: %s\n", strerror(errno));
            return "";
        }
        m.pty = true;
        set_raw(m.fd, sc, args, false);
        // The slave rests with ICANON set: korta's open clears it, its close
        // puts it back, which is how ncsim sees korta come and go. No echo,
        // so nothing sent before korta opens comes back.
        termios t{};
        tcgetattr(m.slave_fd, &t);
        cfmakeraw(&t);
        t.c_lflag |= ICANON;
        tcsetattr(m.slave_fd, TCSANOW, &t);
        fcntl(m.fd, F_SETFL, fcntl(m.fd, F_GETFL) | O_NONBLOCK);
        int on = 1;
        ioctl(m.fd, TIOCPKT, &on);
        path = name;
    }
    fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    if (args.has("no-stdin"))
        m.stdin_open = false;
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    signal(SIGPIPE, SIG_IGN);
    add_base_commands();
    if (!m.pty && m.start_dc1 && (m.flow == flow_kind::dc || m.flow == flow_kind::dc93)) {
        sim_line().idle(static_cast<int>(args.number("start-delay", 0)));
        sim_line().release_korta();
    }
    return path;
}

// At the end, what korta has written is still taken in: the bytes on the
// wire arrive at their modelled times.
void take_in_the_rest()
{
    for (int i = 0; i < 64; ++i) {
        pollfd pfd{m.fd, POLLIN, 0};
        if (poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLIN))
            break;
        read_line();
    }
    while (!m.wire_in.empty()) {
        arrival a = m.wire_in.front();
        m.wire_in.pop_front();
        deliver(a);
    }
}

namespace {

// "characters:stops,..." of a count of characters a stop.
std::string spread_text(const std::map<uint64_t, uint64_t>& counts)
{
    std::string spread;
    for (auto& kv : counts)
        spread += (spread.empty() ? "" : ",") + std::to_string(kv.first) + ":" +
                  std::to_string(kv.second);
    return spread;
}

}  // namespace

void sim_finish(int exit_code)
{
    take_in_the_rest();
    if (m.stopped) {
        ++m.after_stop_counts[m.after_stop];
        note_stop_reads();
        note_written_after_stop();
    }
    const sim_counters& c = m.counters;
    double rate = 0;
    if (m.arrivals > 1 && c.last_arrival_ns > c.first_arrival_ns)
        rate = 100.0 * static_cast<double>(m.arrivals - 1) * static_cast<double>(m.char_ns) /
               static_cast<double>(c.last_arrival_ns - c.first_arrival_ns);
    if (m.store)
        fclose(m.store);
    printf("ncsim summary\n");
    printf("exit_code=%d\n", exit_code);
    printf("speed=%ld\n", m.speed);
    printf("char_us=%.1f\n", m.char_ns / 1000.0);
    printf("rx_bytes=%llu\n", static_cast<unsigned long long>(c.rx_bytes));
    printf("tx_bytes=%llu\n", static_cast<unsigned long long>(c.tx_bytes));
    printf("dc3_sent=%llu\n", static_cast<unsigned long long>(c.dc3_sent));
    printf("dc1_sent=%llu\n", static_cast<unsigned long long>(c.dc1_sent));
    printf("max_after_dc3=%llu\n", static_cast<unsigned long long>(c.max_after_dc3));
    printf("after_dc3_spread=%s\n", spread_text(m.after_stop_counts).c_str());
    printf("max_ahead=%llu\n", static_cast<unsigned long long>(c.max_ahead));
    printf("rx_rate_percent=%.2f\n", rate);
    printf("first_arrival_ns=%lld\n", static_cast<long long>(c.first_arrival_ns));
    printf("last_arrival_ns=%lld\n", static_cast<long long>(c.last_arrival_ns));
    printf("korta_dc1=%llu\n", static_cast<unsigned long long>(c.korta_dc1));
    printf("korta_dc3=%llu\n", static_cast<unsigned long long>(c.korta_dc3));
    printf("rx_overflow=%llu\n", static_cast<unsigned long long>(m.overflow));
    printf("opens=%llu\n", static_cast<unsigned long long>(c.opens));
    printf("korta_flushes=%llu\n", static_cast<unsigned long long>(c.flushes));
    printf("korta_speed=%ld\n", speed_value(static_cast<speed_t>(m.korta_speed)));
    printf("rts_model=%s\n", m.flow != flow_kind::rts ? "off" : m.pty ? "none (pseudo-terminal)"
                                                                      : "modem lines");
    printf("stopped_ns=%lld\n", static_cast<long long>(c.stopped_ns));
    printf("stop_reads=%s\n", m.stop_reads.c_str());
    printf("line_at_first_byte=%s\n", m.line_at_first_byte.c_str());
    printf("max_written_after_dc3=%llu\n",
           static_cast<unsigned long long>(c.max_written_after_dc3));
    printf("written_after_dc3_spread=%s\n", spread_text(m.written_after_counts).c_str());
    printf("excused_after_dc3=%llu\n", static_cast<unsigned long long>(c.excused_after_dc3));
    for (auto& kv : m.summary)
        printf("%s=%s\n", kv.first.c_str(), kv.second.c_str());
    fflush(stdout);
    if (!m.pty) {
        int bits = TIOCM_RTS | TIOCM_DTR;
        ioctl(m.fd, TIOCMBIC, &bits);
    }
    close(m.fd);
    if (m.slave_fd >= 0)
        close(m.slave_fd);
}

// ---- the role interface -------------------------------------------------

bool sim_line::send(uint8_t byte)
{
    m.tx.push_back(byte);
    while (!m.tx.empty() && !m.stop)
        pump(now_ns() + 1000000000);
    return !m.stop;
}

bool sim_line::send(const std::string& bytes)
{
    for (char c : bytes)
        if (!send(static_cast<uint8_t>(c)))
            return false;
    return true;
}

void sim_line::send_now(uint8_t byte)
{
    write_byte(byte);
}

int sim_line::recv(int timeout_ms)
{
    int64_t deadline = now_ns() + static_cast<int64_t>(timeout_ms) * 1000000;
    for (;;) {
        if (m.stop)
            return -2;
        if (!m.rx.empty()) {
            uint8_t b = m.rx.front();
            m.rx.pop_front();
            if (m.auto_flow && m.stopped && m.rx.size() <= m.low)
                release_korta();
            return b;
        }
        if (now_ns() >= deadline)
            return -1;
        m.taking = true;
        pump(deadline);
        m.taking = false;
    }
}

size_t sim_line::rx_waiting() const { return m.rx.size(); }

bool sim_line::idle(int ms)
{
    return idle_until(now_ns() + static_cast<int64_t>(ms) * 1000000);
}

bool sim_line::idle_until(int64_t deadline_ns)
{
    while (!m.stop && now_ns() < deadline_ns)
        pump(deadline_ns);
    pump(0);
    return !m.stop;
}

bool sim_line::wait_open(int timeout_ms)
{
    int64_t deadline = now_ns() + static_cast<int64_t>(timeout_ms) * 1000000;
    while (!m.korta_is_open && !m.stop && now_ns() < deadline)
        pump(deadline);
    return m.korta_is_open && !m.stop;
}

bool sim_line::wait_closed(int timeout_ms)
{
    if (!m.pty)
        return idle(0);
    int64_t deadline = now_ns() + static_cast<int64_t>(timeout_ms) * 1000000;
    while (m.korta_is_open && !m.stop && now_ns() < deadline)
        pump(deadline);
    return !m.korta_is_open && !m.stop;
}

// What korta has written before the stop is taken in first, so that only
// what it writes after the stop was sent counts against it, however late
// ncsim itself got to its reads. Should ncsim be held up between that last
// read and the stop, korta may go on for as long at the line's rate: those
// characters are let off.
void sim_line::stop_korta()
{
    int64_t looked = take_in_what_was_written();
    m.read_at_stop = m.read_total;
    if (m.flow == flow_kind::rts)
        set_rts(false);
    else
        write_byte(stop_code());
    m.stopped = true;
    m.after_stop = 0;
    m.stop_ns = now_ns();
    m.written_after_stop = 0;
    m.stop_excuse = static_cast<uint64_t>((m.stop_ns - looked) / m.char_ns);
    size_t before = m.rx.size() + m.wire_in.size();
    m.stop_room = std::max(m.buffer_size, before + (m.buffer_size - m.high));
    ++m.counters.dc3_sent;
}

void sim_line::release_korta()
{
    if (m.stopped) {
        ++m.after_stop_counts[m.after_stop];
        note_written_after_stop();
        m.counters.stopped_ns += now_ns() - m.stop_ns;
        note_stop_reads();
    }
    if (m.flow == flow_kind::rts)
        set_rts(true);
    else
        write_byte(0x11);
    m.stopped = false;
    ++m.counters.dc1_sent;
}

bool sim_line::korta_stopped() const { return m.stopped; }

void sim_line::set_obey(bool on, bool wait_first_dc1)
{
    m.obey = on;
    m.held = on && wait_first_dc1;
}

bool sim_line::held_by_korta() const { return m.held; }
void sim_line::set_auto_flow(bool on) { m.auto_flow = on; }
bool sim_line::stop_requested() const { return m.stop; }
void sim_line::request_stop() { m.stop = true; }
bool sim_line::korta_open() const { return m.korta_is_open; }
bool sim_line::sees_flushes() const { return m.pty; }
const sim_counters& sim_line::counters() const { return m.counters; }
int64_t sim_line::char_ns() const { return m.char_ns; }
long sim_line::speed() const { return m.speed; }

void sim_line::add_command(const std::string& name,
                           std::function<void(const std::string&)> handler)
{
    m.commands[name] = std::move(handler);
}

void sim_line::summary_add(const std::string& key, const std::string& value)
{
    m.summary.emplace_back(key, value);
}
