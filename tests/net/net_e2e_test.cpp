// korta over the network end to end: ser2net on the loopback address
// exports ncsim's pseudo-terminal, over RFC 2217 and as raw TCP, and korta
// runs its modes through it as over a local line. What ncsim stores must be
// exactly what korta should send, parity bits included; the DC3 accounting
// is counted in bytes against what korta had written, not in time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "net_harness.h"
#include "../e2e/protocol_a_e2e.h"
#include "../e2e/protocol_b_e2e.h"

namespace {

struct form {
    const char* name;
    bool rfc2217;
};
const form forms[] = {{"Rfc2217", true}, {"RawTcp", false}};

std::string form_name(const ::testing::TestParamInfo<form>& p)
{
    return p.param.name;
}

void PrintTo(const form& f, std::ostream* os)
{
    *os << f.name;
}

// ncsim behind ser2net, korta's line pointing at it (through a tap when
// asked for).
class NetE2e : public ::testing::TestWithParam<form> {
protected:
    void SetUp() override
    {
        if (net::ser2net_path().empty())
            GTEST_SKIP() << "ser2net is not installed (scripts/setup-packages installs it)";
    }
    // Starts ncsim with args and ser2net on its line at speed (8N2).
    void start(std::vector<std::string> sim_args, const std::string& speed = "38400")
    {
        ASSERT_TRUE(sim.start(sim_args)) << sim.error();
        ASSERT_TRUE(server.start(GetParam().rfc2217, sim.path(), speed + "n82")) << server.error();
    }
    std::string line() const { return "--line=" + server.line(); }

    e2e::work_dir dir;
    e2e::ncsim sim;
    net::ser2net server;
    e2e::korta k;
};

// Splits ncsim's stop_reads ("before:after,...").
std::vector<std::pair<long, long>> stop_reads(const std::string& list)
{
    std::vector<std::pair<long, long>> out;
    for (size_t at = 0; at < list.size();) {
        size_t colon = list.find(':', at);
        size_t end = list.find(',', at);
        if (end == std::string::npos)
            end = list.size();
        out.emplace_back(std::stol(list.substr(at, colon - at)),
                         std::stol(list.substr(colon + 1, end - colon - 1)));
        at = end + 1;
    }
    return out;
}

struct send_code {
    const char* code;     // ncsim's --code
    const char* flow;     // ncsim's --flow: the controller's DC3 byte
    std::vector<std::string> options;  // korta's code and flow options
    std::string (*wire)(const std::string&);
};

// A program sent in ISO (DC3 0x13) and in EIA (DC3 0x93) to a reader that
// pauses, so that its buffer stops korta again and again. Every byte
// arrives as korta should send it. For each stop, what still reached the
// controller after it is at most what korta had written before the stop
// reached it, less what had arrived, plus what korta wrote while stopped.
// The relay counts korta's bytes as they reach it: a byte korta wrote just
// before it saw the DC3 may reach the relay late, when a loaded kernel puts
// off the loopback's delivery. So what counts as written while stopped is
// held to half the characters of the reader's 200 ms pause after the stop,
// where a korta that ignores the DC3 writes all of them.
TEST_P(NetE2e, SendsEveryByteAndStopsAtEachDc3)
{
    const std::string program = pb::head_lines(pb::sample("genes-encoder.ngc"), 6000);
    ASSERT_FALSE(program.empty());
    dir.write("PROG.NC", program);
    const long half_pause_chars = 38400 / 11 / 10;  // 100 ms at 38400 bits/s 8N2
    const send_code codes[] = {{"iso", "dc", {"-d"}, pb::iso}, {"eia", "dc93", {"-e", "-D"}, pb::eia}};
    for (const send_code& c : codes) {
        SCOPED_TRACE(c.code);
        e2e::ncsim reader;
        net::ser2net device_server;
        ASSERT_TRUE(reader.start({"--role", "tape", "--speed", "38400", "--flow", c.flow, "--code",
                                  c.code, "--buffer", "128", "--high", "64", "--pause-every", "700",
                                  "--pause-ms", "40", "--pause-after-stop", "200", "--quiet",
                                  "2000", "--store", dir.path() + "/raw.bin", "--wait-open",
                                  "--read"}))
            << reader.error();
        ASSERT_TRUE(device_server.start(GetParam().rfc2217, reader.path(), "38400n82"))
            << device_server.error();
        net::tap tap(device_server.port(), GetParam().rfc2217);
        const std::string via_tap = GetParam().rfc2217
                                        ? "rfc2217://127.0.0.1:" + std::to_string(tap.port()) + "?nomodem"
                                        : "tcp://127.0.0.1:" + std::to_string(tap.port());
        e2e::korta sender;
        std::vector<std::string> args = {"-b38400", "-n", "--line=" + via_tap, "PROG.NC"};
        args.insert(args.begin() + 1, c.options.begin(), c.options.end());
        ASSERT_TRUE(sender.start(dir.path(), args));
        EXPECT_EQ(sender.wait_exit(30000), 0) << sender.plain_screen();
        auto summary = reader.wait_exit(10000);
        ASSERT_EQ(reader.exit_code(), 0) << reader.error();
        EXPECT_TRUE(dir.read("raw.bin") == c.wire(program)) << "bytes differ";
        EXPECT_EQ(summary["tape_parity_errors"], "0");
        if (GetParam().rfc2217) {
            EXPECT_EQ(summary["line_at_first_byte"], "38400 CS8 CSTOPB");
        }

        const auto reads = stop_reads(summary["stop_reads"]);
        const auto stops = tap.stops();
        // Each pause lasts until the reader's buffer has stopped korta.
        ASSERT_EQ(summary["tape_pause_stops"], summary["tape_pauses"]);
        ASSERT_GE(reads.size(), 3u) << "the reader's pauses stop korta";
        ASSERT_EQ(stops.size(), reads.size());
        std::string spread;
        for (size_t i = 0; i < reads.size(); ++i) {
            const long in_flight = stops[i].written_at_stop - reads[i].first;
            const long while_held = stops[i].written_by_release - stops[i].written_at_stop;
            spread += " " + std::to_string(reads[i].second) + "/" + std::to_string(in_flight) +
                      "+" + std::to_string(while_held);
            EXPECT_GE(in_flight, 0) << "stop " << i;
            EXPECT_LE(while_held, half_pause_chars) << "stop " << i;
            EXPECT_LE(reads[i].second, in_flight + while_held) << "stop " << i;
        }
        printf("[ %s ] after each DC3, arrived/on the network+written while held:%s\n", c.code,
               spread.c_str());
    }
}

// The speed and the character format korta asks for are those the
// controller's line gets (a pseudo-terminal keeps the speed, the stop bits
// and the odd choice).
TEST(NetE2eRfc2217, TheRemoteLineTakesKortasSpeedAndFormat)
{
    if (net::ser2net_path().empty())
        GTEST_SKIP() << "ser2net is not installed (scripts/setup-packages installs it)";
    e2e::work_dir dir;
    struct row {
        const char* speed;
        const char* format;  // -z
        const char* seen;
    };
    const row rows[] = {{"9600", "-z03", "9600 CS8"},
                        {"38400", "-z07", "38400 CS8 CSTOPB"},
                        {"4800", "-z0b", "4800 CS8 PARODD"}};
    dir.write("P.NC", "%\nO0001\nM30\n%\n");
    for (const row& r : rows) {
        e2e::ncsim reader;
        net::ser2net device_server;
        ASSERT_TRUE(reader.start({"--role", "tape", "--speed", r.speed, "--code", "ascii",
                                  "--wait-open", "--read"}))
            << reader.error();
        ASSERT_TRUE(device_server.start(true, reader.path(), "1200n81")) << device_server.error();
        e2e::korta sender;
        ASSERT_TRUE(sender.start(dir.path(), {std::string("-b") + r.speed, r.format, "-a", "-n",
                                              "--line=" + device_server.line(), "P.NC"}));
        EXPECT_EQ(sender.wait_exit(20000), 0) << sender.plain_screen();
        auto summary = reader.wait_exit(10000);
        EXPECT_EQ(summary["line_at_first_byte"], r.seen) << r.format;
    }
}

TEST_P(NetE2e, ReceivesInEachCode)
{
    struct row {
        const char* code;
        const char* option;
        std::string body;
        std::string stored;
    };
    const std::string genes = pb::head_lines(pb::sample("genes-encoder.ngc"), 4000);
    const std::string cat = pb::head_lines(pb::sample("tiny_cat_outline.ngc"), 4000);
    const row rows[] = {{"iso", "-d", genes, pb::with_crlf("%\n" + genes) + "%"},
                        {"eia", "-D", cat, pb::with_crlf("%\n" + pb::eia_read_back(cat)) + "%"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.code);
        dir.write("PUNCH.NC", r.body);
        e2e::ncsim punch;
        net::ser2net device_server;
        ASSERT_TRUE(punch.start({"--role", "tape", "--speed", "38400", "--code", r.code, "--flow",
                                 "none", "--obey", "--wait-open", "--punch",
                                 dir.path() + "/PUNCH.NC", "--delay", "3000"}))
            << punch.error();
        ASSERT_TRUE(device_server.start(GetParam().rfc2217, punch.path(), "38400n82"))
            << device_server.error();
        e2e::korta receiver;
        ASSERT_TRUE(receiver.start(dir.path(), {"-b38400", "-r", r.option,
                                                "--line=" + device_server.line(), "RECV.NC"}));
        EXPECT_EQ(receiver.wait_exit(30000), 0) << receiver.plain_screen();
        EXPECT_TRUE(dir.read("RECV.NC") == r.stored) << dir.read("RECV.NC").size() << " bytes";
        unlink((dir.path() + "/RECV.NC").c_str());
    }
}

// The tape server turns from receiving to sending and back over the one
// connection: a program punched, asked back with DC1, a second punched.
TEST_P(NetE2e, TapeServerTurnsBothWays)
{
    const std::string first = pb::head_lines(pb::sample("genes-encoder.ngc"), 1500);
    const std::string second = pb::head_lines(pb::sample("tiny_cat_outline.ngc"), 1500);
    dir.write("FIRST.NC", first);
    dir.write("SECOND.NC", second);
    start({"--role", "tape", "--speed", "38400", "--flow", "none", "--store",
           dir.path() + "/raw.bin", "--wait-open", "--delay", "500", "--code", "iso", "--punch",
           dir.path() + "/FIRST.NC", "--delay", "1500", "--code", "auto", "--request", "--delay",
           "1500", "--code", "eia", "--punch", dir.path() + "/SECOND.NC", "--delay", "1500"});
    ASSERT_TRUE(k.start(dir.path(), {"-b38400", "-s", "-n", line(), "PROG.NC"}));
    sim.wait_exit(30000);
    ASSERT_EQ(sim.exit_code(), 0) << sim.error();
    ASSERT_TRUE(k.wait_screen("EIA CODE DEFINE", 5000)) << k.plain_screen();
    ASSERT_TRUE(k.wait_screen("RECV(B) END PROG.NC", 5000)) << k.plain_screen();
    // The controller's end has gone with ncsim: the line fault ends the run.
    EXPECT_EQ(k.wait_exit(), 1) << k.plain_screen();
    const std::string sent_back = pb::iso("%\n" + first + "%");
    const std::string raw = dir.read("raw.bin");
    ASSERT_GE(raw.size(), sent_back.size());
    EXPECT_TRUE(raw.compare(0, sent_back.size(), sent_back) == 0);
    EXPECT_TRUE(dir.read("PROG.NC") == pb::with_crlf("%\n" + pb::eia_read_back(second)) + "%");
}

TEST_P(NetE2e, ProtocolASendAndServer)
{
    pa_e2e::dirs d;
    const std::string genes = pa_e2e::sample("genes-encoder.ngc");
    d.work.write("GENES.NGC", genes);
    d.work.write("A1.NGC", pa_e2e::small_program(1));
    {
        e2e::ncsim peer;
        net::ser2net device_server;
        ASSERT_TRUE(pa_e2e::start_sim(peer, d, "proto-a-peer", {})) << peer.error();
        ASSERT_TRUE(device_server.start(GetParam().rfc2217, peer.path(), "38400n82"))
            << device_server.error();
        e2e::korta sender;
        ASSERT_TRUE(sender.start(d.work.path(), {"-g", "*.NGC", "-b38400",
                                                 "--line=" + device_server.line()}));
        EXPECT_EQ(sender.wait_exit(30000), 0) << sender.plain_screen();
        peer.finish();
        EXPECT_EQ(d.stored("GENES.NGC"), genes);
        EXPECT_EQ(d.stored("A1.NGC"), pa_e2e::small_program(1));
    }
    {
        d.serve_file("P2", pa_e2e::small_program(5));
        e2e::ncsim host;
        net::ser2net device_server;
        ASSERT_TRUE(pa_e2e::start_sim(host, d, "proto-a-host", {"--gtd", "GENES.NGC", "--rtd", "P2"}))
            << host.error();
        ASSERT_TRUE(device_server.start(GetParam().rfc2217, host.path(), "38400n82"))
            << device_server.error();
        e2e::korta server_run;
        ASSERT_TRUE(server_run.start(d.work.path(), {"-S", "-n", "-b38400",
                                                     "--line=" + device_server.line()}));
        EXPECT_TRUE(server_run.wait_screen("END P2", 20000)) << server_run.plain_screen();
        usleep(700 * 1000);
        server_run.type("\x18");
        ASSERT_TRUE(server_run.wait_screen("*** STOP ? ***")) << server_run.plain_screen();
        server_run.type("y");
        EXPECT_EQ(server_run.wait_exit(), 2) << server_run.plain_screen();
        auto summary = host.finish();
        EXPECT_EQ(summary["pa_results"], "GTD GENES.NGC:EOD RTD P2:SET");
        EXPECT_EQ(d.stored("GENES.NGC"), genes);
        EXPECT_EQ(d.work.read("P2"), pa_e2e::with_crlf(pa_e2e::small_program(5)));
    }
}

// A device server killed in the middle of a transfer ends it like a
// pulled cable: the line fault, exit status 1; a reception keeps what came.
TEST_P(NetE2e, AKilledServerEndsSendAndReceiveWithTheFault)
{
    std::string program = "%\n";
    for (int i = 0; i < 400; ++i)
        program += "N" + std::to_string(i) + "G01X" + std::to_string(i) + ".5\n";
    program += "M30\n%\n";
    dir.write("LONG.NC", program);
    for (bool receiving : {false, true}) {
        SCOPED_TRACE(receiving ? "receive" : "send");
        e2e::ncsim peer;
        net::ser2net device_server;
        std::vector<std::string> args = {"--role", "tape", "--speed", "2400", "--code", "iso",
                                         "--flow", "dc", "--wait-open"};
        if (receiving)
            args.insert(args.end(), {"--obey", "--punch", dir.path() + "/LONG.NC", "--delay", "20000"});
        else
            args.insert(args.end(), {"--read"});
        ASSERT_TRUE(peer.start(args)) << peer.error();
        ASSERT_TRUE(device_server.start(GetParam().rfc2217, peer.path(), "2400n82"))
            << device_server.error();
        e2e::korta run;
        ASSERT_TRUE(run.start(dir.path(), {"-b2400", "-d", receiving ? "-r" : "-n",
                                           "--line=" + device_server.line(),
                                           receiving ? "RECV.NC" : "LONG.NC"}));
        ASSERT_TRUE(run.wait_screen(receiving ? "RECV(B) START" : "SEND(B) NO_SUB MODE START", 10000))
            << run.plain_screen();
        // A part has gone at 2400 bit/s: a kilobyte received, a fifth sent.
        ASSERT_TRUE(run.wait_screen(receiving ? "1KB" : "18%", 15000)) << run.plain_screen();
        device_server.kill_now();
        EXPECT_EQ(run.wait_exit(30000), 1) << run.plain_screen();
        EXPECT_NE(run.plain_screen().find("DSR(DR) not ready !!"), std::string::npos)
            << run.plain_screen();
        if (receiving) {
            // As after a pulled cable: what came is kept beside the file
            // that the reception would have replaced.
            EXPECT_NE(run.plain_screen().find("RECEIVED DATA IN KORTA000.TMP, RECV.NC LEFT AS IT WAS"),
                      std::string::npos);
            const std::string kept = dir.read("KORTA000.TMP");
            const std::string punched = pb::with_crlf(program);
            EXPECT_GE(kept.size(), 512u);
            EXPECT_LT(kept.size(), punched.size());
            EXPECT_TRUE(punched.compare(0, kept.size(), kept) == 0) << "the reception is kept as it came";
        }
        peer.finish();
    }
}

// The tape server as its unit runs it: with the device server gone it ends
// with the fault, a start while it is away fails to open the line, and once
// it is back (on the same port) a new start serves again.
TEST_P(NetE2e, TapeServerComesBackWithTheDeviceServer)
{
    const std::string body = pb::head_lines(pb::sample("genes-encoder.ngc"), 1500);
    dir.write("PUNCH.NC", body);
    start({"--role", "tape", "--speed", "38400", "--flow", "none", "--wait-open", "--delay",
           "60000"});
    ASSERT_TRUE(k.start(dir.path(), {"-b38400", "-s", "-n", line(), "PROG.NC"}));
    ASSERT_TRUE(k.wait_screen("PROTOCOL-B (SERVER)", 5000)) << k.plain_screen();
    const int port = server.port();
    server.kill_now();
    EXPECT_EQ(k.wait_exit(20000), 1) << k.plain_screen();

    e2e::korta while_away;
    ASSERT_TRUE(while_away.start(dir.path(), {"-b38400", "-s", "-n", line(), "PROG.NC"}));
    EXPECT_EQ(while_away.wait_exit(20000), 1);
    EXPECT_NE(while_away.plain_screen().find("RS-232C CAN NOT INIT."), std::string::npos)
        << while_away.plain_screen();

    sim.finish();
    e2e::ncsim punch;
    ASSERT_TRUE(punch.start({"--role", "tape", "--speed", "38400", "--flow", "none", "--code",
                             "iso", "--wait-open", "--delay", "500", "--punch",
                             dir.path() + "/PUNCH.NC", "--delay", "3000"}))
        << punch.error();
    net::ser2net back;
    ASSERT_TRUE(back.start(GetParam().rfc2217, punch.path(), "38400n82", port)) << back.error();
    e2e::korta again;
    ASSERT_TRUE(again.start(dir.path(), {"-b38400", "-s", "-n", "--line=" + back.line(), "PROG.NC"}));
    ASSERT_TRUE(again.wait_screen("RECV(B) END PROG.NC", 20000)) << again.plain_screen();
    EXPECT_TRUE(dir.read("PROG.NC") == pb::with_crlf("%\n" + body) + "%");
    again.type("\x18");
    ASSERT_TRUE(again.wait_screen("*** STOP ? ***")) << again.plain_screen();
    again.type("y");
    EXPECT_EQ(again.wait_exit(), 2) << again.plain_screen();
}

INSTANTIATE_TEST_SUITE_P(Forms, NetE2e, ::testing::ValuesIn(forms), form_name);

}  // namespace
