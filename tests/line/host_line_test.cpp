// The host serial back end over a real pseudo-terminal pair: the test is
// the peer on the master side and sees exactly what korta puts on the line.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_platform.h"
#include "frame/run_config.h"
#include "platform/posix/host_line.h"
#include "line/line.h"
#include "platform/platform.h"
#include "platform/posix/posix_host.h"
#include "platform/posix/posix_idle.h"
#include "temp_dir.h"

// The POSIX keyboard idle is not part of the test platform: record what the
// back end hands it.
namespace {
int idle_fd = -2;
const posix_idle_line* idle_line = nullptr;
}
void (*crash_restore)(void) = nullptr;
void posix_at_fatal_signal(void (*restore)(void)) { crash_restore = restore; }
void posix_idle_set_line(const posix_idle_line* line)
{
    idle_line = line;
    idle_fd = line != nullptr ? line->fd : -1;
}

namespace {

using namespace std::chrono_literals;

const uint8_t format_8n2 = 0x07;
const uint8_t format_7e2 = 0x1E;
// Long enough for a stream read at 38400 bits/s to have gathered.
const auto gathered = 5ms;

class HostLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        ASSERT_EQ(openpty(&master, &slave, slave_name, nullptr, nullptr), 0);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        termios raw{};
        tcgetattr(master, &raw);
        cfmakeraw(&raw);
        tcsetattr(master, TCSANOW, &raw);
        line_host_set_device(slave_name);
    }
    void TearDown() override
    {
        if (opened)
            line_close(0, 0);
        if (master >= 0)
            close(master);
        close(slave);
        line_host_set_device("");
    }

    int16_t open_line(int16_t direction, int16_t flow, int32_t speed = 38400,
                      uint8_t format = format_8n2)
    {
        config = line_config{direction, speed, 4096, flow, format};
        int16_t r = line_open_host(0, &config);
        opened = r == 0;
        return r;
    }
    // What korta sent, as far as it has arrived.
    std::string peer_read()
    {
        std::string got;
        char buf[4096];
        ssize_t n;
        while ((n = read(master, buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
        return got;
    }
    void peer_write(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else
                line_rx_count(0);  // let korta take some so the pty has room
        }
    }
    // Pumps the line until rx_count reaches n or the time is up.
    int16_t wait_rx(int16_t n, std::chrono::milliseconds limit = 1000ms)
    {
        auto end = std::chrono::steady_clock::now() + limit;
        int16_t c = line_rx_count(0);
        while (c < n && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(100us);
            c = line_rx_count(0);
        }
        return c;
    }
    // Sends all bytes through line_putc, retrying refusals.
    void send_all(const std::string& bytes, std::chrono::milliseconds limit = 2000ms)
    {
        auto end = std::chrono::steady_clock::now() + limit;
        for (char c : bytes)
            while (line_putc(0, static_cast<uint8_t>(c)) != 0)
                ASSERT_LT(std::chrono::steady_clock::now(), end) << "putc kept refusing";
    }
    std::string peer_wait(size_t n, std::chrono::milliseconds limit = 1000ms)
    {
        std::string got;
        auto end = std::chrono::steady_clock::now() + limit;
        while (got.size() < n && std::chrono::steady_clock::now() < end) {
            line_rx_count(0);
            got += peer_read();
        }
        return got;
    }

    int master = -1;
    int slave = -1;
    char slave_name[256]{};
    line_config config{};
    bool opened = false;
};

TEST(HostFormat, LineControlByteToTermios)
{
    struct row {
        uint8_t lcr;
        tcflag_t cflag;
        int16_t half_bits;
    };
    const row rows[] = {
        {0x03, CS8, 20},                          // 8N1
        {0x07, CS8 | CSTOPB, 22},                 // 8N2
        {0x1A, CS7 | PARENB, 20},                 // 7E1
        {0x1E, CS7 | PARENB | CSTOPB, 22},        // 7E2
        {0x0B, CS8 | PARENB | PARODD, 22},        // 8O1
        {0x00, CS5, 14},                          // 5N1
        {0x04, CS5 | CSTOPB, 15},                 // 5N1.5
        {0x02, CS7, 18},                          // 7N1
        {0x01, CS6, 16},                          // 6N1
        {0x2B, CS8 | PARENB | CMSPAR | PARODD, 22},  // 8, parity always 1
        {0x3B, CS8 | PARENB | CMSPAR, 22},           // 8, parity always 0
        {0x23, CS8, 20},                          // stick without parity: none
        {0xC3, CS8, 20},                          // break and divisor latch bits ignored
    };
    for (const row& r : rows) {
        host_format f = host_format_from_lcr(r.lcr);
        EXPECT_EQ(f.cflag, r.cflag) << std::hex << int(r.lcr);
        EXPECT_EQ(f.half_bits, r.half_bits) << std::hex << int(r.lcr);
        EXPECT_EQ(f.parity, (r.cflag & PARENB) ? 1 : 0) << std::hex << int(r.lcr);
    }
}

TEST(HostFormat, SpeedsOfTheListOnly)
{
    const int32_t good[] = {75, 150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400};
    for (int32_t s : good) {
        EXPECT_NE(host_speed_constant(s), B0) << s;
        EXPECT_EQ(host_speed_value(host_speed_constant(s)), s);
    }
    for (int32_t s : {0, 110, 9601, 57600, -9600})
        EXPECT_EQ(host_speed_constant(s), B0) << s;
}

TEST(HostDevices, ChannelOrderLikeThePortList)
{
    fake::temp_dir dir;
    mkdir("dev", 0755);
    mkdir("sys", 0755);
    for (const char* name : {"ttyS10", "ttyS0", "ttyS1", "ttyS2", "ttyUSB10", "ttyUSB2",
                             "ttyACM0", "tty0", "ttyUSB", "ttySx", "console"})
        std::ofstream(std::string("dev/") + name) << "";
    const char* uarts[][2] = {{"ttyS0", "4"}, {"ttyS1", "0"}, {"ttyS10", "4"}};
    for (auto& u : uarts) {
        mkdir((std::string("sys/") + u[0]).c_str(), 0755);
        std::ofstream(std::string("sys/") + u[0] + "/type") << u[1] << "\n";
    }
    char paths[8][256];
    int16_t n = host_serial_devices("dev", "sys", paths, 8);
    std::vector<std::string> got(paths, paths + n);
    EXPECT_EQ(got, (std::vector<std::string>{"dev/ttyUSB2", "dev/ttyUSB10", "dev/ttyACM0",
                                             "dev/ttyS0", "dev/ttyS10"}));
    EXPECT_EQ(host_serial_devices("dev", "sys", paths, 2), 2);
    EXPECT_EQ(host_serial_devices("nowhere", "sys", paths, 8), 0);
}

TEST_F(HostLine, BytesBothWaysIncludingFfAndNul)
{
    ASSERT_EQ(open_line(1, 0, 38400, format_7e2), 0);
    EXPECT_EQ(std::string(line_host_device()), std::string(slave_name));
    struct stat line_dev {}, slave_dev {};
    ASSERT_EQ(fstat(idle_fd, &line_dev), 0) << "the idle wakes on the line";
    fstat(slave, &slave_dev);
    EXPECT_EQ(line_dev.st_rdev, slave_dev.st_rdev);
    const std::string from_peer("\xff\x00\x11\x13\xffz", 6);
    peer_write(from_peer);
    ASSERT_EQ(wait_rx(6), 6);
    std::string got;
    for (int i = 0; i < 6; ++i)
        got.push_back(static_cast<char>(line_getc(0)));
    EXPECT_EQ(got, from_peer);
    EXPECT_EQ(line_getc(0), -1);
    EXPECT_EQ(line_status(0), 0);

    send_all("hello\xff");
    EXPECT_EQ(peer_wait(6), "hello\xff");
}

TEST_F(HostLine, PeerSeesDc1AndOneDc3PerStop)
{
    for (int16_t flow : {1, 2}) {
        ASSERT_EQ(open_line(0, flow), 0);
        peer_read();
        EXPECT_EQ(line_getc(0), -1);
        EXPECT_EQ(peer_wait(1), "\x11") << "the first empty take starts the peer";
        peer_write(std::string(3071, 'a'));
        ASSERT_EQ(wait_rx(3071), 3071);
        EXPECT_EQ(peer_read(), "");
        peer_write(std::string(100, 'b'));
        ASSERT_EQ(wait_rx(3171), 3171);
        EXPECT_EQ(peer_read(), flow == 1 ? "\x13" : "\x93");
        for (int i = 0; i < 3171 - 1025; ++i)
            ASSERT_NE(line_getc(0), -1);
        EXPECT_EQ(peer_read(), "");
        ASSERT_NE(line_getc(0), -1);
        EXPECT_EQ(peer_wait(1), "\x11") << "released at 1024 waiting";
        EXPECT_EQ(line_status(0), 0);
        line_close(0, 0);
        opened = false;
    }
}

TEST_F(HostLine, SendingWaitsForDc1AndPausesOnEitherDc3)
{
    for (char stop : {'\x13', '\x93'}) {
        ASSERT_EQ(open_line(1, 1), 0);
        EXPECT_EQ(line_putc(0, 'x'), -1);
        peer_write("\x11");
        send_all("a");
        peer_write(std::string(1, stop));
        std::this_thread::sleep_for(2ms);
        EXPECT_EQ(line_putc(0, 'y'), -1);
        peer_write("\x11");
        send_all("b");
        EXPECT_EQ(peer_wait(2), "ab");
        EXPECT_EQ(line_rx_count(0), 0) << "flow codes are not data when sending";
        line_close(0, 0);
        opened = false;
    }
}

// A wait that saw no input a moment ago stands for a look at the device, so
// a DC3 that came just after it may let one byte be taken; the byte held
// back for the next one is never joined by it: the device is read first,
// the stop seen, and only the held byte goes out. At 300 bits/s the wait's
// look stays fresh for 4.6 ms.
TEST_F(HostLine, ADc3JustAfterAWaitsLookLetsNoMoreThanTheHeldByteOut)
{
    ASSERT_EQ(open_line(1, 1, 300), 0);
    ASSERT_NE(idle_line, nullptr);
    peer_write("\x11");
    send_all("a");
    EXPECT_EQ(peer_wait(1, 2000ms), "a");
    std::this_thread::sleep_for(11000ms / 300 * 3);  // the line is idle again
    peer_write("\x13");
    int pending = 0;
    for (auto end = std::chrono::steady_clock::now() + 2s;
         pending < 1 && std::chrono::steady_clock::now() < end;)
        ioctl(slave, FIONREAD, &pending);
    ASSERT_EQ(pending, 1) << "the DC3 is at korta's end";
    idle_line->quiet();
    // A test held up past the look's freshness finds the stop at once.
    const bool took = line_putc(0, 'b') == 0;
    EXPECT_EQ(line_putc(0, 'c'), -1) << "the stop holds the byte that would join the held one";
    EXPECT_EQ(peer_wait(2, 200ms), took ? "b" : "");
    peer_write("\x11");
    send_all(took ? "c" : "bc");
    EXPECT_EQ(peer_wait(took ? 1 : 2, 2000ms), took ? "c" : "bc");
}

// The pacing is judged by the clock korta paces by: a test held up by a busy
// machine only ever finds fewer characters taken, and the checks of a
// full line allow for the time the test itself was away.
using clock_type = std::chrono::steady_clock;
const auto char_1200 = std::chrono::nanoseconds(11 * 1000000000LL / 1200);  // 9.17 ms

// Whole characters of 1200 bits/s 8N2 in a time.
int64_t chars_in(clock_type::duration time) { return time / char_1200; }

// A pseudo-terminal's peer reads each byte as it is written and its DC3 is
// there at once: three characters may be on their way, never more.
TEST_F(HostLine, PacingKeepsAtMostThreeCharactersAhead)
{
    ASSERT_EQ(open_line(1, 0, 1200), 0);
    auto start = clock_type::now();
    int accepted = 0;
    clock_type::time_point last_taken;  // just before the put that was taken last
    auto put = [&](uint8_t byte) {
        auto before = clock_type::now();
        if (line_putc(0, byte) != 0)
            return;
        ++accepted;
        last_taken = before;
    };
    for (int i = 0; i < 1000; ++i)
        put('p');
    EXPECT_GE(accepted, 2) << "two at once";
    EXPECT_LE(accepted, chars_in(clock_type::now() - start) + 3);
    auto asked = clock_type::now();
    EXPECT_TRUE(line_tx_busy(0) == 1 || asked >= last_taken + char_1200)
        << "busy while the last character may be on its way";
    // Putting for 100 ms keeps the line full: as many characters as the
    // time holds, less those of the moments the test was kept from putting.
    clock_type::duration away{};
    for (auto previous = clock_type::now(); previous - start < 100ms;) {
        auto now = clock_type::now();
        if (now - previous > char_1200 / 4)
            away += now - previous;
        previous = now;
        put('q');
    }
    auto elapsed = clock_type::now() - start;
    EXPECT_LE(accepted, chars_in(elapsed) + 3);
    EXPECT_GE(accepted, chars_in(elapsed - away) - 3) << "the line ran dry";
    while (line_tx_busy(0) == 1)
        ASSERT_LT(clock_type::now() - start, elapsed + 2s) << "the transmitter never emptied";
    EXPECT_GE(clock_type::now() - last_taken, char_1200) << "busy until the last left";
    EXPECT_EQ(peer_read().size(), static_cast<size_t>(accepted));
}

TEST_F(HostLine, RefusalNamesWhenTheSenderIsNextNeeded)
{
    // 1200 bits/s 8N2: two bytes go at once, in one write; a third is taken
    // once less than 1.75 characters are ahead, and the sender is next
    // needed when 0.75 are (a quarter of a character below each whole).
    // Each hint is checked against the times around the puts that decide
    // it, in whole microseconds rounded up.
    ASSERT_EQ(open_line(1, 0, 1200), 0);
    auto us = [](clock_type::duration d) {
        return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    };
    const auto margin = 2 * (char_1200 / 8);
    const auto refill = char_1200 - margin;
    clock_type::time_point a_before, b_before, b_after, c_before, c_after;
    int64_t hint = -1;
    // A test held up a quarter of a character after the pair went sees the
    // third taken, as it should be then; the three are put again on an
    // idle line.
    for (int attempt = 0; attempt < 20 && hint < 0; ++attempt) {
        auto wait_start = clock_type::now();
        while (line_tx_busy(0) == 1)
            ASSERT_LT(clock_type::now() - wait_start, 2s) << "the transmitter never emptied";
        peer_read();
        plat_kbd_poll();
        a_before = clock_type::now();
        send_all("a");
        b_before = clock_type::now();
        send_all("b");
        b_after = c_before = clock_type::now();
        int16_t c = line_putc(0, 'c');
        c_after = clock_type::now();
        if (c == 0)
            EXPECT_GE(c_after - b_before, margin) << "a third taken with two characters ahead";
        else
            hint = fake::line_wake_hint_us();
    }
    ASSERT_GE(hint, 0) << "every third put came a quarter of a character late";
    EXPECT_EQ(peer_read(), "ab") << "written as soon as no more fitted";
    // The pair went out between the put of 'b' and its return.
    EXPECT_GE(hint, us(b_before + 2 * char_1200 - refill - c_after)) << "an idle may last until then";
    EXPECT_LE(hint, us(b_after + 2 * char_1200 - refill - c_before) + 1)
        << "but not a moment longer";
    std::this_thread::sleep_until(c_after + std::chrono::microseconds(hint));
    EXPECT_EQ(line_putc(0, 'c'), 0) << "taken once the named time has come";
    plat_kbd_poll();  // a poll uses up the time named before it
    auto d_before = clock_type::now();
    EXPECT_EQ(line_putc(0, 'd'), 0) << "room for a second byte in the same wake";
    auto d_after = clock_type::now();
    auto e_before = clock_type::now();
    int16_t e = line_putc(0, 'e');
    auto e_after = clock_type::now();
    if (e == 0) {
        EXPECT_GE(e_after - d_before, margin) << "a third taken with two characters ahead";
    } else {
        // 'c' and 'd' went in one write when 'd' was put, behind what was
        // still on its way of the pair before them.
        auto free_early = std::max(d_before, b_before + 2 * char_1200) + 2 * char_1200;
        auto free_late = std::max(d_after, b_after + 2 * char_1200) + 2 * char_1200;
        EXPECT_GE(fake::line_wake_hint_us(), us(free_early - refill - e_after))
            << "the next refusal names the next time";
        EXPECT_LE(fake::line_wake_hint_us(), us(free_late - refill - e_before) + 1)
            << "two characters on: two went in that wake";
    }
    EXPECT_EQ(peer_wait(2).substr(0, 2), "cd");
}

TEST_F(HostLine, VanishedDeviceIsDsrOffAndNeverTouchedAgain)
{
    ASSERT_EQ(open_line(1, 0), 0);
    send_all("ok");
    close(master);
    master = -1;
    EXPECT_EQ(line_status(0), LINE_DSR_OFF);
    EXPECT_EQ(line_putc(0, 'x'), -1);
    EXPECT_EQ(line_getc(0), -1);
    EXPECT_EQ(line_tx_busy(0), 0) << "the final wait must not hang on a dead line";
    EXPECT_EQ(idle_fd, -1) << "the idle must not wake on a hung-up descriptor";
    EXPECT_EQ(line_status(0), LINE_DSR_OFF);
}

TEST_F(HostLine, RingIsNeverOverReadSoNothingIsLost)
{
    ASSERT_EQ(open_line(1, 0), 0);
    std::string sent;
    for (int i = 0; i < 6000; ++i)
        sent.push_back(static_cast<char>('0' + i % 61));
    peer_write(sent.substr(0, 4000));
    ASSERT_EQ(wait_rx(4000), 4000);
    std::thread more([&] {
        size_t done = 4000;
        while (done < sent.size()) {
            ssize_t n = write(master, sent.data() + done, sent.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else
                std::this_thread::sleep_for(100us);
        }
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(wait_rx(4096), 4096);
    EXPECT_EQ(line_status(0), 0) << "a full ring reads no further";
    EXPECT_EQ(line_rx_count(0), 4096);
    ASSERT_NE(idle_line, nullptr);
    EXPECT_EQ(idle_line->has_room(), 0) << "the waits must not watch the line of a full ring";
    std::string got;
    auto end = std::chrono::steady_clock::now() + 2s;
    while (got.size() < sent.size() && std::chrono::steady_clock::now() < end) {
        int16_t b = line_getc(0);
        if (b >= 0)
            got.push_back(static_cast<char>(b));
    }
    more.join();
    EXPECT_EQ(got, sent);
    EXPECT_EQ(line_status(0), 0);
    std::this_thread::sleep_for(gathered);
    EXPECT_EQ(idle_line->has_room(), 1) << "a ring with room is watched again";
}

// A stream coming in is left to gather a few characters' time before the
// waits watch the line again, so that one wake-up takes several bytes; a
// lone byte after a pause (a reply, a DC1) is watched for at once. At 300
// bits/s four characters take 147 ms.
TEST_F(HostLine, AStreamIsLeftToGatherALoneByteIsSeenAtOnce)
{
    ASSERT_EQ(open_line(1, 0, 300), 0);
    ASSERT_NE(idle_line, nullptr);
    const auto window = 4 * 11000ms / 300;
    peer_write("a");
    ASSERT_EQ(wait_rx(1), 1);
    EXPECT_EQ(idle_line->has_room(), 1) << "a lone byte is watched for at once";
    EXPECT_EQ(line_getc(0), 'a');

    peer_write(std::string(20, 'b'));
    int pending = 0;
    for (auto end = std::chrono::steady_clock::now() + 2s;
         pending < 20 && std::chrono::steady_clock::now() < end;)
        ioctl(slave, FIONREAD, &pending);
    ASSERT_EQ(pending, 20);
    auto read_at = std::chrono::steady_clock::now();
    EXPECT_EQ(line_rx_count(0), 20);
    int16_t watched = idle_line->has_room();
    if (std::chrono::steady_clock::now() - read_at < window) {
        EXPECT_EQ(watched, 0) << "twenty at once are a stream, left to gather";
    }
    std::this_thread::sleep_for(window + gathered);
    EXPECT_EQ(idle_line->has_room(), 1) << "watched again once it has gathered";
}

// The host's waits (the stop prompt, a command, a pause) service the line
// through the back end: the ring fills and stops the peer as it would while
// korta reads.
TEST_F(HostLine, WaitsServiceTheLineSoTheRingStillStopsThePeer)
{
    ASSERT_EQ(open_line(0, 1), 0);
    EXPECT_EQ(line_getc(0), -1);
    EXPECT_EQ(peer_wait(1), "\x11");
    ASSERT_NE(idle_line, nullptr);
    EXPECT_EQ(idle_fd, slave >= 0 ? idle_line->fd : -1);
    peer_write(std::string(3171, 'w'));
    std::string seen;
    auto end = std::chrono::steady_clock::now() + 2s;
    while (seen.empty() && std::chrono::steady_clock::now() < end) {
        idle_line->service();
        seen = peer_read();
    }
    EXPECT_EQ(seen, "\x13") << "the waits' service alone sent the stop";
    EXPECT_EQ(line_rx_count(0), 3171);
}

TEST_F(HostLine, SpeedZeroKeepsTheSpeedAndDiscardsSends)
{
    termios before{};
    tcgetattr(slave, &before);
    cfsetospeed(&before, B2400);
    cfsetispeed(&before, B2400);
    before.c_lflag |= ICANON;
    tcsetattr(slave, TCSANOW, &before);
    ASSERT_EQ(open_line(0, 1, 0), 0);
    termios during{};
    tcgetattr(slave, &during);
    EXPECT_EQ(cfgetospeed(&during), B2400);
    EXPECT_EQ(during.c_lflag & ICANON, 0u);
    EXPECT_EQ(line_getc(0), -1);
    int activity_before = fake::line_activity_count();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(line_putc(0, 'z'), 0);
    EXPECT_GE(fake::line_activity_count() - activity_before, 10)
        << "a discarded byte is activity: the console must not idle after it";
    EXPECT_EQ(peer_wait(1), "\x11") << "flow codes still go out, data does not";
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(peer_read(), "");
    line_close(0, 0);
    opened = false;
    termios after{};
    tcgetattr(slave, &after);
    EXPECT_NE(after.c_lflag & ICANON, 0u) << "close restores the device's settings";
}

// The device is put back exactly as found: after a server's restarts
// (closes that keep DTR up, then opens again) and on a crash signal.
TEST_F(HostLine, SettingsFoundFirstArePutBackAfterRestartsAndOnACrash)
{
    termios before{};
    tcgetattr(slave, &before);
    cfsetospeed(&before, B2400);
    cfsetispeed(&before, B2400);
    before.c_lflag |= ICANON | ECHO;
    before.c_cflag |= HUPCL;
    tcsetattr(slave, TCSANOW, &before);
    auto same_as_before = [&](const char* when) {
        termios now{};
        tcgetattr(slave, &now);
        EXPECT_EQ(now.c_cflag, before.c_cflag) << when;
        EXPECT_EQ(now.c_lflag, before.c_lflag) << when;
        EXPECT_EQ(now.c_iflag, before.c_iflag) << when;
        EXPECT_EQ(cfgetospeed(&now), cfgetospeed(&before)) << when;
    };
    ASSERT_EQ(open_line(0, 0, 9600), 0);
    for (int restart = 0; restart < 2; ++restart) {
        line_close(0, 1);
        termios between{};
        tcgetattr(slave, &between);
        EXPECT_EQ(between.c_cflag & HUPCL, 0u) << "DTR stays up across a restart";
        ASSERT_EQ(open_line(1, 0, 9600), 0);
    }
    ASSERT_NE(crash_restore, nullptr);
    crash_restore();
    same_as_before("after a crash signal");
    line_close(0, 0);
    opened = false;
    same_as_before("after the last close");
}

TEST_F(HostLine, OpenFailuresReportTheReason)
{
    struct row {
        const char* device;  // nullptr: the test's pseudo-terminal
        int16_t channel;
        int32_t speed;
        const char* message;
    };
    const row rows[] = {
        {"/nonexistent-line", 0, 9600, " /nonexistent-line: No such file or directory\n"},
        {"/dev/null", 0, 9600, " /dev/null: Inappropriate ioctl for device\n"},
        {nullptr, 0, 110, ": speed not supported by the host\n"},
        {"", 7, 9600, " no serial device for channel 7"},
        {"", 8, 9600, " no serial device for channel 8\n"},
    };
    for (const row& r : rows) {
        fake::reset();
        line_host_set_device(r.device ? r.device : slave_name);
        config = line_config{1, r.speed, 4096, 0, format_8n2};
        EXPECT_EQ(line_open_host(r.channel, &config), -1);
        EXPECT_NE(fake::screen().find(r.message), std::string::npos) << fake::screen();
    }
}

TEST_F(HostLine, SecondOpenOfTheSameDeviceIsRefused)
{
    ASSERT_EQ(open_line(1, 0), 0);
    config = line_config{1, 9600, 4096, 0, format_8n2};
    EXPECT_EQ(line_open_host(1, &config), -1);
    EXPECT_NE(fake::screen().find(": Device or resource busy\n"), std::string::npos) << fake::screen();
    EXPECT_EQ(line_status(0), 0) << "the first open is untouched";
}

}  // namespace

namespace {

// Sending with DC codes, a DC1 behind a full ring of bytes no one takes is
// still obeyed; what the ring had no room for is counted as an overflow.
TEST_F(HostLine, FlowCodesActBehindAFullRingAndTheLossIsReported)
{
    ASSERT_EQ(open_line(1, 1), 0);
    peer_write("\x11");
    send_all("a");
    peer_write("\x13");
    peer_write(std::string(5000, 'n'));
    peer_write("\x11");
    auto end = std::chrono::steady_clock::now() + 2s;
    while (line_putc(0, 'b') != 0)
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the DC1 was never seen";
    EXPECT_EQ(peer_wait(2), "ab");
    EXPECT_EQ(line_rx_count(0), 4096) << "the ring kept what it had room for";
    EXPECT_EQ(line_status(0), 4) << "and the rest counts as an overflow";
    ASSERT_NE(idle_line, nullptr);
    std::this_thread::sleep_for(gathered);
    EXPECT_EQ(idle_line->has_room(), 1) << "the waits still watch the line for flow codes";
}

}  // namespace
