// The default role: a controller that plays a script of steps given on the
// command line in order, and takes what korta sends into its receive buffer
// at its own pace (--drain-cps N characters a second; 0: at once, -1: not at
// all; the command "drain N" changes it while it runs), so that its flow
// control stops and releases korta.
//
// Steps: --send-hex HEX, --send-text TEXT (\r \n \t \\ \xNN), --send-file
// PATH, --burst-hex HEX (all at once, unpaced and not held by korta's DC3,
// as a driver hands over a full buffer), --delay MS, --wait-open, --wait-closed, --wait-rx N (bytes received
// in all), --wait-text TEXT (received text contains it), --dc1, --dc3.
// Each wait fails after --step-timeout MS (10000): exit code 3.
// After the steps: --duration MS, or --exit-on-close (korta closed its end),
// or until a quit command, the end of standard input or a signal.
#include <ctype.h>
#include <stdio.h>
#include <time.h>

#include <string>

#include "sim_internal.h"
#include "sim_line.h"

namespace {

struct controller {
    sim_line* line = nullptr;
    long drain_cps = 0;
    int64_t next_take_ns = 0;
    std::string received;  // everything taken from the buffer
};

int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Takes from the receive buffer at the controller's pace for up to ms.
void consume(controller& c, int ms)
{
    int64_t end = now_ns() + static_cast<int64_t>(ms) * 1000000;
    do {
        int64_t now = now_ns();
        if (c.drain_cps < 0) {  // taking nothing: the buffer fills
            c.line->idle(static_cast<int>((end - now) / 1000000));
            return;
        }
        if (c.drain_cps > 0 && now < c.next_take_ns) {
            // To the nanosecond: a wait cut to whole milliseconds would
            // spin without reading the line.
            c.line->idle_until(c.next_take_ns < end ? c.next_take_ns : end);
            if (now_ns() < c.next_take_ns)
                continue;
        }
        int64_t left_ms = (end - now_ns()) / 1000000;
        int b = c.line->recv(static_cast<int>(left_ms > 0 ? left_ms : 0));
        if (b < 0)
            return;
        if (c.received.size() < (64u << 20))
            c.received.push_back(static_cast<char>(b));
        if (c.drain_cps > 0)
            c.next_take_ns = now_ns() + 1000000000 / c.drain_cps;
    } while (now_ns() < end && !c.line->stop_requested());
}

std::string unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out.push_back(text[i]);
            continue;
        }
        char e = text[++i];
        if (e == 'r')
            out.push_back('\r');
        else if (e == 'n')
            out.push_back('\n');
        else if (e == 't')
            out.push_back('\t');
        else if (e == 'x' && i + 2 < text.size() && isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                 isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else
            out.push_back(e);
    }
    return out;
}

template <typename Done>
bool wait_for(controller& c, long timeout_ms, Done done)
{
    int64_t end = now_ns() + timeout_ms * 1000000;
    while (!done()) {
        if (now_ns() >= end || c.line->stop_requested())
            return false;
        consume(c, 5);
    }
    return true;
}

int run_controller(sim_line& line, const sim_args& args)
{
    controller c;
    c.line = &line;
    c.drain_cps = args.number("drain-cps", 0);
    line.add_command("drain", [&c](const std::string& rest) {
        c.drain_cps = rest.empty() ? 0 : std::stol(rest);
        c.next_take_ns = 0;
    });
    const long step_timeout = args.number("step-timeout", 10000);
    for (const auto& [key, value] : args.all()) {
        bool ok = true;
        if (key == "send-hex") {
            std::string bytes;
            if (!sim_parse_hex(value, &bytes)) {
                fprintf(stderr, "ncsim: --send-hex: bad hexadecimal \"%s\"\n", value.c_str());
                return 64;
            }
            ok = line.send(bytes);
        } else if (key == "burst-hex") {
            std::string bytes;
            if (!sim_parse_hex(value, &bytes)) {
                fprintf(stderr, "ncsim: --burst-hex: bad hexadecimal \"%s\"\n", value.c_str());
                return 64;
            }
            for (char b : bytes)
                line.send_now(static_cast<uint8_t>(b));
        } else if (key == "send-text") {
            ok = line.send(unescape(value));
        } else if (key == "send-file") {
            FILE* f = fopen(value.c_str(), "rb");
            if (!f) {
                fprintf(stderr, "ncsim: --send-file %s: cannot open\n", value.c_str());
                return 66;
            }
            std::string bytes;
            for (int ch; (ch = fgetc(f)) != EOF;)
                bytes.push_back(static_cast<char>(ch));
            fclose(f);
            ok = line.send(bytes);
        } else if (key == "delay") {
            consume(c, static_cast<int>(std::stol(value.empty() ? "0" : value)));
        } else if (key == "wait-open") {
            ok = wait_for(c, step_timeout, [&] { return line.korta_open(); });
        } else if (key == "wait-closed") {
            ok = wait_for(c, step_timeout, [&] { return !line.korta_open(); });
        } else if (key == "wait-rx") {
            unsigned long long n = std::stoull(value.empty() ? "1" : value);
            ok = wait_for(c, step_timeout, [&] { return line.counters().rx_bytes >= n; });
        } else if (key == "wait-text") {
            std::string text = unescape(value);
            ok = wait_for(c, step_timeout,
                          [&] { return c.received.find(text) != std::string::npos; });
        } else if (key == "dc1") {
            line.release_korta();
        } else if (key == "dc3") {
            line.stop_korta();
        } else {
            continue;
        }
        if (!ok && !line.stop_requested()) {
            fprintf(stderr, "ncsim: step --%s %s did not complete\n", key.c_str(), value.c_str());
            return 3;
        }
        if (line.stop_requested())
            return 0;
    }
    if (args.has("duration")) {
        int64_t end = now_ns() + args.number("duration", 0) * 1000000;
        while (now_ns() < end && !line.stop_requested())
            consume(c, static_cast<int>((end - now_ns()) / 1000000) + 1);
    } else if (args.has("exit-on-close")) {
        wait_for(c, 1L << 40, [&] { return line.counters().opens > 0 && !line.korta_open(); });
        consume(c, 20);
    } else {
        while (!line.stop_requested())
            consume(c, 1000);
    }
    return 0;
}

const sim_role_registrar controller_role(
    "controller", "plays scripted steps and takes korta's data at --drain-cps", run_controller);

}  // namespace
