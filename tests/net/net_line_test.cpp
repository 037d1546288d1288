// The network back end of the host line against a scripted device server
// on the loopback address: the test plays the server (RFC 2217 or raw) on
// a thread of its own and sees exactly what korta puts on the connection.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_platform.h"
#include "frame/run_config.h"
#include "line/line.h"
#include "platform/posix/posix_host.h"
#include "platform/posix/posix_idle.h"

// The POSIX waits are not part of the test platform: note what the back
// end hands them.
namespace {
// -2 until the back end first reports, -1 once it has passed a null line, otherwise the descriptor
// the waits would watch.
int idle_fd = -2;
}
// Accepts the handler and drops it, so nothing is hooked to a signal in the tests.
void posix_at_fatal_signal(void (*)(void)) {}
void posix_idle_set_line(const posix_idle_line* line)
{
    idle_fd = line != nullptr ? line->fd : -1;
}

namespace {

using namespace std::chrono_literals;
using bytes = std::string;

// The four option verbs run from WILL (251) to DONT (254), just below IAC; take() relies on that
// order.
const uint8_t IAC = 255, DO = 253, DONT = 254, WILL = 251, SB = 250, SE = 240;

// A device server on 127.0.0.1 that takes one connection. As an RFC 2217
// server it asks for the com port option (or refuses it), answers each
// setting with its value (or with reply_baud when set), and splits what
// korta sends into data, settings and controls.
class fake_server {
public:
    // These settings are read by the server thread without the lock, so set them before start().
    bool telnet = true;
    bool refuse_com_port = false;
    uint32_t reply_baud = 0;  // 0: the speed asked for

    // The socket already listens when the constructor returns, so name() is valid and a client can
    // connect before the thread first polls.
    fake_server()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(listener_, 1);
    }
    // A server that was never started has no thread to join. The listener is closed last because
    // run() polls it.
    ~fake_server()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        close(listener_);
    }
    void start()
    {
        thread_ = std::thread([this] { run(); });
    }
    std::string name(const char* scheme = "rfc2217://", const char* suffix = "") const
    {
        return scheme + std::string("127.0.0.1:") + std::to_string(port_) + suffix;
    }
    // Sends raw bytes to korta.
    void send(const bytes& b)
    {
        // Only queues the bytes; run() writes them on a later pass. What is queued with nobody
        // connected waits for the next connection.
        std::lock_guard<std::mutex> lock(mutex_);
        to_korta_ += b;
    }
    // Server commands are numbered 100 above the client's, so com(107, 0x30) sends FF FA 2C 6B 30
    // FF F0. The value is not escaped here: a 0xFF in it would have to be doubled by the caller.
    void com(uint8_t cmd, const bytes& value)
    {
        send(bytes{char(IAC), char(SB), 44, char(cmd)} + value + bytes{char(IAC), char(SE)});
    }
    // Only sets a flag. The thread closes the connection after its next attempt to write the
    // queue, so bytes sent just before normally still go out.
    void hang_up() { hang_up_ = true; }
    bytes data() { std::lock_guard<std::mutex> lock(mutex_); return data_; }
    bytes raw() { std::lock_guard<std::mutex> lock(mutex_); return raw_; }
    // Each com port command korta sent: its number and value bytes.
    std::vector<bytes> commands() { std::lock_guard<std::mutex> lock(mutex_); return commands_; }
    int connections() const { return connections_; }
    bool connected() const { return connected_; }

private:
    // Serves one connection at a time and goes back to accepting when it ends. Each pass writes
    // the queue, looks at hang_up_, then reads. The polls last only a few milliseconds so that new
    // queue entries and stop_ are seen soon.
    void run()
    {
        int fd = -1;
        while (!stop_) {
            if (fd < 0) {
                pollfd p{listener_, POLLIN, 0};
                if (poll(&p, 1, 5) > 0) {
                    fd = accept(listener_, nullptr, nullptr);
                    int one = 1;
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    ++connections_;
                    connected_ = true;
                    // Asks for option 44, the com port, and binary both ways, or refuses 44
                    // outright. send() takes the mutex, so this must run without it held.
                    if (telnet)
                        send(refuse_com_port ? bytes{char(IAC), char(DONT), 44}
                                             : bytes{char(IAC), char(DO), 44, char(IAC),
                                                     char(WILL), 0, char(IAC), char(DO), 0});
                }
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!to_korta_.empty()) {
                    // The :: picks the socket call over the member of the same name. Only what the
                    // socket accepted is erased; the rest goes on the next pass.
                    ssize_t n = ::send(fd, to_korta_.data(), to_korta_.size(), MSG_NOSIGNAL);
                    if (n > 0)
                        to_korta_.erase(0, static_cast<size_t>(n));
                }
            }
            if (hang_up_) {
                close(fd);
                fd = -1;
                hang_up_ = false;
                connected_ = false;
                continue;
            }
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 2) <= 0)
                continue;
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                close(fd);
                fd = -1;
                connected_ = false;
                continue;
            }
            // Held over the whole buffer, so the accessors never see a half-processed read. take()
            // and answer() therefore run with the mutex locked.
            std::lock_guard<std::mutex> lock(mutex_);
            for (ssize_t i = 0; i < n; ++i)
                take(static_cast<uint8_t>(buf[i]));
        }
        if (fd >= 0)
            close(fd);
    }
    // Splits korta's stream (as a server sees it); answers each setting.
    void take(uint8_t b)
    {
        // raw_ gets every byte, protocol included, while data_ gets only what a server would pass
        // to its serial port.
        raw_ += char(b);
        if (!telnet) {
            data_ += char(b);
            return;
        }
        switch (state_) {
        case 0:
            if (b == IAC)
                state_ = 1;
            else
                data_ += char(b);
            return;
        case 1:
            // SB opens a subnegotiation and the four verbs wait for their option byte. IAC is also
            // above WILL, hence the exclusion: a doubled one goes back to state 0 and adds a
            // single 0xFF to the data.
            state_ = b == SB ? 3 : b >= WILL && b != IAC ? 2 : 0;
            if (b == IAC)
                data_ += char(IAC);
            sb_.clear();
            return;
        case 2:
            state_ = 0;
            return;
        case 3:
            if (b == IAC)
                state_ = 4;
            else
                sb_ += char(b);
            return;
        default:
            if (b == SE) {
                state_ = 0;
                answer(sb_);
            } else {
                // After an IAC, anything but SE belongs to the value, so a doubled 0xFF is stored
                // once.
                sb_ += char(b);
                state_ = 3;
            }
        }
    }
    // Gets the unescaped subnegotiation, such as 2C 01 00 00 96 00 for 38400. It records 01 00 00
    // 96 00 and queues a reply with command 101 and the same value. Other options and anything
    // without a command byte are ignored.
    void answer(const bytes& sb)
    {
        if (sb.size() < 2 || uint8_t(sb[0]) != 44)
            return;
        const uint8_t cmd = uint8_t(sb[1]);
        bytes value = sb.substr(2);
        commands_.push_back(sb.substr(1));
        // Replaces the speed in the reply only, high byte first: 19200 goes back as 00 00 4B 00.
        // The recorded command keeps what korta asked for.
        if (cmd == 1 && reply_baud != 0)
            value = bytes{char(reply_baud >> 24), char(reply_baud >> 16), char(reply_baud >> 8),
                          char(reply_baud)};
        // Appends to the queue directly, because send() would lock the mutex the caller already
        // holds.
        if (cmd <= 5)
            to_korta_ += bytes{char(IAC), char(SB), 44, char(cmd + 100)} + value +
                         bytes{char(IAC), char(SE)};
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false}, hang_up_{false}, connected_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    bytes to_korta_, data_, raw_, sb_;
    std::vector<bytes> commands_;
    int state_ = 0;
};

// Takes ints so that values above 127 need no cast in the tests. Building byte by byte also keeps
// zeros, which a string literal would end at.
bytes b(std::initializer_list<int> v)
{
    bytes s;
    for (int c : v)
        s += char(c);
    return s;
}

// Laid out as a UART line control byte: the low two bits 11 mean 8 data bits, bit 2 means two stop
// bits, and bit 3 clear means no parity.
const uint8_t format_8n2 = 0x07;
// Low bits 10 mean 7 data bits, bit 2 two stop bits, and bits 3 and 4 together even parity.
const uint8_t format_7e2 = 0x1E;

class NetLine : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
    void TearDown() override
    {
        // Also covers a test that an ASSERT ended early. Tests that close the line themselves
        // clear the flag, so it is not closed twice.
        if (opened)
            line_close(0, 0);
        line_host_set_device("");
    }
    // The defaults are 38400 8N2. It returns what line_open_host returns, and opened is set only
    // for 0, so a failed open leaves nothing for TearDown to close.
    int16_t open_line(const std::string& name, int16_t direction = 1, int16_t flow = 0,
                      int32_t speed = 38400, uint8_t format = format_8n2)
    {
        line_host_set_device(name.c_str());
        config = line_config{direction, speed, 4096, flow, format};
        int16_t r = line_open_host(0, &config);
        opened = r == 0;
        return r;
    }
    // Pumps the line until what cond asks holds, within the limit.
    template <typename F>
    bool until(F cond, std::chrono::milliseconds limit = 2000ms)
    {
        auto end = std::chrono::steady_clock::now() + limit;
        // The condition is tried before any pumping, so one that already holds succeeds at once.
        // That matters when older data could satisfy it.
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            // The count is not used here; the call is made so that the back end handles what has
            // arrived. The sleep after it gives the server thread time to run.
            line_rx_count(0);
            std::this_thread::sleep_for(200us);
        }
        return true;
    }
    // A nonzero result from line_putc means try again. The two seconds cover the whole string, and
    // a failed ASSERT leaves only this helper, not the test that called it.
    void send_all(const bytes& data)
    {
        auto end = std::chrono::steady_clock::now() + 2s;
        for (char c : data)
            while (line_putc(0, static_cast<uint8_t>(c)) != 0)
                ASSERT_LT(std::chrono::steady_clock::now(), end) << "putc kept refusing";
    }
    line_config config{};
    bool opened = false;
};

TEST_F(NetLine, OpenSetsTheRemoteUartFromSpeedAndFormat)
{
    fake_server server;
    server.start();
    ASSERT_EQ(open_line(server.name(), 1, 0, 9600, format_7e2), 0) << fake::screen();
    // 9600 is 0x2580, sent as four bytes with the high one first. The order counts too, as the
    // lists are compared element by element.
    const std::vector<bytes> want = {
        b({1, 0, 0, 0x25, 0x80}),  // SET-BAUDRATE 9600
        b({2, 7}),                 // SET-DATASIZE 7
        b({3, 3}),                 // SET-PARITY even
        b({4, 2}),                 // SET-STOPSIZE 2
        b({5, 1}),                 // no flow control of the UART's own
        b({5, 8}),                 // DTR on
        b({5, 11}),                // RTS on
    };
    std::vector<bytes> got = server.commands();
    // The size is checked first so that the range below stays inside the vector. Only the
    // beginning is compared, so further commands may follow.
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(std::vector<bytes>(got.begin(), got.begin() + want.size()), want);
    EXPECT_EQ(std::string(line_host_device()), server.name());
    EXPECT_GE(idle_fd, 0) << "the waits watch the connection";
    EXPECT_NE(fake::screen().find("round trip late"), std::string::npos);
}

TEST_F(NetLine, OpensThatFailSayWhy)
{
    struct refusal {
        const char* what;
        std::string name;
        bool telnet, refuse_com_port;
        uint32_t reply_baud;
        const char* message;
    };
    // Binds a port without listening and closes it again, so a connection to it should be refused.
    int free_port = 0;
    {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        free_port = ntohs(a.sin_port);
        close(s);
    }
    const refusal cases[] = {
        {"no port", "rfc2217://127.0.0.1", true, false, 0, "give the line as rfc2217://HOST:PORT"},
        {"port not a number", "tcp://127.0.0.1:40x", false, false, 0, "give the line as"},
        {"port out of range", "tcp://127.0.0.1:70000", false, false, 0, "give the line as"},
        {"nothing listens", "tcp://127.0.0.1:" + std::to_string(free_port), false, false, 0,
         "Connection refused"},
        {"no com port option", "", true, true, 0, "does not speak RFC 2217"},
        {"another speed", "", true, false, 19200, "line settings not taken by the device server"},
    };
    for (const refusal& c : cases) {
        // Clears the screen for each case, so a message found below cannot come from an earlier
        // one.
        fake::reset();
        fake_server server;
        server.telnet = c.telnet;
        server.refuse_com_port = c.refuse_com_port;
        server.reply_baud = c.reply_baud;
        server.start();
        // An empty name stands for the fake server's own address. The other cases fail on their
        // address and never reach that server.
        const std::string name = c.name.empty() ? server.name() : c.name;
        // In the last case korta asks for 38400 and the server answers 19200, which has to fail
        // the open.
        EXPECT_EQ(open_line(name, 1, 0, 38400), -1) << c.what;
        EXPECT_NE(fake::screen().find(" " + name + ": "), std::string::npos) << c.what;
        EXPECT_NE(fake::screen().find(c.message), std::string::npos) << c.what << ": "
                                                                     << fake::screen();
    }
}

TEST_F(NetLine, DataBothWaysWithIacDoubledOverRfc2217Only)
{
    for (bool telnet : {true, false}) {
        fake_server server;
        server.telnet = telnet;
        server.start();
        ASSERT_EQ(open_line(server.name(telnet ? "rfc2217://" : "tcp://"), 1, 0), 0)
            << fake::screen();
        // Holds a single 0xFF, a pair of them, a zero and 0x93, bytes that an escaping or
        // text-minded path could lose or change.
        const bytes data = b({'G', 0xFF, 0x00, 0x93, 0xFF, 0xFF, 'X'});
        send_all(data);
        ASSERT_TRUE(until([&] { return server.data().size() >= data.size(); }));
        EXPECT_EQ(server.data(), data);
        // Over Telnet the three 0xFF bytes become six; raw TCP leaves the data as it is. It is
        // searched for within raw(), which also holds the negotiation.
        const bytes wire = telnet ? b({'G', 0xFF, 0xFF, 0x00, 0x93, 0xFF, 0xFF, 0xFF, 0xFF, 'X'})
                                  : data;
        EXPECT_NE(server.raw().find(wire), std::string::npos) << telnet;
        // The doubled 0xFF must arrive as one, and the two-byte command IAC 241 must vanish
        // between 'b' and 'c'.
        server.send(telnet ? b({'a', 0xFF, 0xFF, 'b', IAC, 241, 'c'}) : b({'a', 0xFF, 'b'}));
        const bytes want = telnet ? b({'a', 0xFF, 'b', 'c'}) : b({'a', 0xFF, 'b'});
        ASSERT_TRUE(until([&] { return line_rx_count(0) >= int16_t(want.size()); }));
        bytes got;
        for (size_t i = 0; i < want.size(); ++i)
            got += char(line_getc(0));
        EXPECT_EQ(got, want);
        // Nothing may be left over, such as a protocol byte taken for data.
        EXPECT_EQ(line_getc(0), -1);
        line_close(0, 0);
        opened = false;
    }
}

// DSR and CTS follow the server's modem state reports: CTS gates sending,
// DSR off is the line status 5, as on a local port; "?nomodem" takes them
// as on whatever the server reports.
TEST_F(NetLine, ModemStateGatesAsLocalLines)
{
    fake_server server;
    server.start();
    ASSERT_EQ(open_line(server.name(), 1, 0), 0) << fake::screen();
    EXPECT_EQ(line_status(0), 0) << "no report yet: the lines count as on";
    // In the state byte 0x20 is DSR and 0x10 is CTS, so 0x30 has both on, 0x20 only DSR and 0x10
    // only CTS.
    server.com(107, b({0x30}));  // DSR and CTS on
    ASSERT_TRUE(until([&] { return line_putc(0, 'a') == 0; }));
    server.com(107, b({0x20}));  // CTS off
    ASSERT_TRUE(until([&] { return line_putc(0, 'b') != 0; }));
    // One character at 38400 takes about 0.3 ms, so a refusal after 5 ms is not just a transmitter
    // still busy with 'a'.
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(line_putc(0, 'b'), -1);
    EXPECT_EQ(line_status(0), 0);
    server.com(107, b({0x10}));  // CTS on, DSR off
    ASSERT_TRUE(until([&] { return line_status(0) == 5; }));
    EXPECT_TRUE(until([&] { return server.data().size() >= 1; }));
    // The refused 'b' must not have reached the server.
    EXPECT_EQ(server.data(), "a");
    line_close(0, 0);
    opened = false;

    fake_server no_modem;
    no_modem.start();
    ASSERT_EQ(open_line(no_modem.name("rfc2217://", "?nomodem"), 1, 0), 0) << fake::screen();
    no_modem.com(107, b({0x00}));
    // No change is expected, so there is no condition to wait for: give the report time to arrive,
    // then pump once to have it read.
    std::this_thread::sleep_for(20ms);
    line_rx_count(0);
    EXPECT_EQ(line_status(0), 0);
    EXPECT_EQ(line_putc(0, 'z'), 0);
}

TEST_F(NetLine, LineErrorsOfTheServerAreTheLinesErrors)
{
    struct row {
        uint8_t line_state;
        int16_t status;
    };
    // Parity, overrun and framing errors map to status 1, 2 and 3. 0x61 holds only data-ready and
    // transmitter bits, which are not errors.
    for (row r : {row{0x04, 1}, row{0x02, 2}, row{0x08, 3}, row{0x61, 0}}) {
        fake_server server;
        server.start();
        ASSERT_EQ(open_line(server.name(), 0, 1), 0) << fake::screen();
        // The report goes out ahead of the character on the same stream, so once the 'x' is
        // counted the report has been handled too.
        server.com(106, b({r.line_state}));
        server.send("x");
        ASSERT_TRUE(until([&] { return line_rx_count(0) >= 1; }));
        EXPECT_EQ(line_status(0), r.status) << std::hex << int(r.line_state);
        line_close(0, 0);
        opened = false;
    }
}

TEST_F(NetLine, ALostServerIsALostDevice)
{
    fake_server server;
    server.start();
    ASSERT_EQ(open_line(server.name(), 0, 1), 0) << fake::screen();
    server.send("ab");
    // Both bytes have to be in korta's buffer before the hang-up, since the test then checks that
    // they survive it.
    ASSERT_TRUE(until([&] { return line_rx_count(0) >= 2; }));
    EXPECT_EQ(line_gone, 0);
    server.hang_up();
    ASSERT_TRUE(until([&] { return line_gone != 0; }));
    EXPECT_EQ(line_status(0), 5);
    EXPECT_EQ(line_getc(0), 'a') << "what came before stays";
    EXPECT_EQ(line_getc(0), 'b');
    EXPECT_EQ(idle_fd, -1) << "the waits no longer watch it";
    // A global that outlives the test, cleared so that later tests do not start with a lost
    // device.
    line_gone = 0;
}

// The tape server's turn keeps DTR and the connection; the next open takes
// the connection up again, dropping what came between, and sets the UART
// afresh. A plain close drops DTR and the connection.
TEST_F(NetLine, AcloseKeepingDtrKeepsTheConnection)
{
    fake_server server;
    server.start();
    ASSERT_EQ(open_line(server.name(), 0, 1), 0) << fake::screen();
    // Marks where the first open's commands end, so that those of the close and the second open
    // can be picked out by position.
    const size_t first_commands = server.commands().size();
    line_close(0, 1);
    opened = false;
    server.send("stale");
    // Lets the bytes reach korta's socket while the line is closed; the next open has to drop
    // them.
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(open_line(server.name(), 1, 0), 0) << fake::screen();
    EXPECT_EQ(server.connections(), 1);
    std::vector<bytes> cmds = server.commands();
    ASSERT_GT(cmds.size(), first_commands + 2);
    // The close sends only RTS off (12), and the next command is already the new speed, 38400 as
    // 00 00 96 00. A DTR off (9) between them would shift the positions and fail the test.
    EXPECT_EQ(cmds[first_commands], b({5, 12})) << "RTS off";
    EXPECT_EQ(cmds[first_commands + 1], b({1, 0, 0, 0x96, 0x00})) << "set again, DTR kept";
    server.send("new");
    ASSERT_TRUE(until([&] { return line_rx_count(0) >= 3; }));
    // The wait above would also be satisfied by leftover bytes, so the exact count is the real
    // check: with "stale" kept it would be 8.
    EXPECT_EQ(line_rx_count(0), 3);
    line_close(0, 0);
    opened = false;
    // The server clears connected_ only after reading to the end of the stream, so the command
    // list is complete from here on.
    ASSERT_TRUE(until([&] { return !server.connected(); }));
    cmds = server.commands();
    ASSERT_GE(cmds.size(), 2u);
    EXPECT_EQ(cmds[cmds.size() - 2], b({5, 12}));
    EXPECT_EQ(cmds[cmds.size() - 1], b({5, 9})) << "DTR off";
}

TEST_F(NetLine, TheServersFlowSuspendHoldsSending)
{
    fake_server server;
    server.start();
    ASSERT_EQ(open_line(server.name(), 1, 0), 0) << fake::screen();
    server.com(108, "");
    std::this_thread::sleep_for(20ms);
    // Pumps once so that the suspend is read before the first character is offered.
    line_rx_count(0);
    line_putc(0, 'h');  // taken into the transmitter, held there
    std::this_thread::sleep_for(20ms);
    // With 'h' held in the transmitter there is no room for 'i', so the refusal shows that the
    // hold works.
    EXPECT_TRUE(until([&] { return line_putc(0, 'i') != 0; }));
    EXPECT_EQ(server.data(), "");
    // 109 lifts the suspend that 108 set. The held 'h' must then go out by itself, without being
    // offered again.
    server.com(109, "");
    ASSERT_TRUE(until([&] { return server.data() == "h"; }));
}

}  // namespace
