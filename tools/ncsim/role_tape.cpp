// The tape role: ncsim as the controller's tape reader and tape punch, for
// protocol B. Steps are given on the command line and played in order:
//
//   --wait-open        korta has its end open
//   --read             read one program that korta sends, up to its closing
//                      "%" and --quiet MS of silence after it (or after a
//                      break), or until korta closes its end
//   --request          send DC1, a waiting server's cue to send, then --read
//   --punch FILE       punch FILE: --leader NULs, "%", LF, the file's text
//                      (CR dropped, its own "%" lines left out), "%", and
//                      --leader NULs again
//   --wait-reopen      korta has closed its end and opened it again
//   --wait-closed      korta has closed its end
//   --wait-flushes N   korta has flushed its input N times in all: each of
//                      its opens does once, a server's after each transfer
//                      too, and what came before is lost (pseudo-terminal)
//   --delay MS         let the line run
// Without steps the role reads one program.
//
// Options: --code iso|eia|ascii|auto (for the steps after it: punching in
// auto is ISO, reading in auto detects the code from the first
// start-of-program character), --leader N
// (20), --pause-every N and --pause-ms MS (the reader stops taking bytes for
// MS after every N bytes, so that the receive buffer fills and the flow
// control stops korta), --pause-after-stop MS (each pause lasts until the
// buffer has stopped korta and MS more; korta closing its end or --quiet MS
// without a character end it too), --break-after N (during a read, after N
// bytes, punch "%" in the code: the controller breaks off), --text FILE (the
// decoded text of every read, appended), --quiet MS (300), --read-timeout
// MS (20000), --unpaced (punch as fast as the line takes the bytes, without
// character timing or flow control).
//
// Every character read is checked: in ISO its parity must be even; in EIA
// the holes must be odd (except blank tape, end of block and the DC codes)
// and the code must be one of the code's characters. The summary gives
// tape_reads, tape_read_bytes, tape_code, tape_parity_errors,
// tape_code_errors, tape_text_bytes, tape_punched, tape_breaks, tape_punch_ms,
// tape_pauses and tape_pause_stops (the pauses that ended with korta stopped).
#include <stdio.h>
#include <time.h>

#include <array>
#include <string>

#include "sim_line.h"

namespace {

enum tape_code { code_auto, code_ascii, code_iso, code_eia };

const char* code_names[] = {"auto", "ascii", "iso", "eia"};

int ones(int v)
{
    return __builtin_popcount(static_cast<unsigned>(v));
}

int odd_holes(int code)
{
    return ones(code) % 2 == 0 ? code | 0x10 : code;
}

// The EIA RS-244 code of each ASCII character: digits 1-9 in channels 1-4,
// "0" in channel 6, letters adding channels 6+7, 7 or 6; channel 5 makes
// the count odd. Characters without a code punch the EIA space.
struct eia_tables {
    std::array<int, 128> encode;
    std::array<int, 256> decode;
    std::array<bool, 256> valid;

    eia_tables()
    {
        encode.fill(0x10);
        encode['0'] = 0x20;
        for (int d = 1; d <= 9; ++d) {
            encode['0' + d] = odd_holes(d);
            encode['A' + d - 1] = odd_holes(d | 0x60);
            encode['J' + d - 1] = odd_holes(d | 0x40);
            if (d >= 2)
                encode['S' + d - 2] = odd_holes(d | 0x20);
        }
        for (int c = 'a'; c <= 'z'; ++c)
            encode[c] = encode[c - 'a' + 'A'];
        const std::pair<int, int> others[] = {
            {0x00, 0x00}, {'\n', 0x80}, {0x11, 0x11}, {0x12, 0x12}, {0x13, 0x13},
            {0x14, 0x14}, {'%', 0x0B},  {'(', 0x1A},  {')', 0x4A},  {'+', 0x70},
            {',', 0x3B},  {'-', 0x40},  {'.', 0x6B},  {'/', 0x31},  {':', 0x46},
            {'#', 0x0E},  {'&', 0x0E},  {'*', 0x0E},  {'[', 0x1C},  {']', 0x8C}};
        for (auto [c, code] : others)
            encode[c] = code;
        valid.fill(false);
        for (int code : encode)
            valid[code] = true;
        for (int b = 0; b < 256; ++b)
            decode[b] = b < 0x90 ? ' ' : 0;
        for (const char* c = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ%()+,-./"; *c; ++c)
            decode[encode[static_cast<unsigned char>(*c)]] = *c;
        decode[0x0E] = '#';
        decode[0x2A] = 0x08;
        decode[0x00] = 0x00;
        decode[0x80] = '\n';
    }
};

const eia_tables eia;

int start_character(tape_code code)
{
    return code == code_ascii ? 0x25 : code == code_eia ? 0x0B : 0xA5;
}

tape_code code_of_start(int b)
{
    return b == 0x25 ? code_ascii : b == 0xA5 ? code_iso : b == 0x0B ? code_eia : code_auto;
}

std::string encode(const std::string& text, tape_code code)
{
    std::string out;
    for (unsigned char c : text) {
        if (code == code_eia)
            out.push_back(static_cast<char>(c < 128 ? eia.encode[c] : 0x10));
        else if (code == code_ascii)
            out.push_back(static_cast<char>(c));
        else
            out.push_back(static_cast<char>(ones(c & 0x7F) % 2 ? (c & 0x7F) | 0x80 : c & 0x7F));
    }
    return out;
}

int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t now_ms()
{
    return now_ns() / 1000000;
}

struct tape_role {
    sim_line* line = nullptr;
    tape_code fixed_code = code_auto;
    long leader = 20;
    long pause_every = 0, pause_ms = 0;
    long pause_after_stop_ms = -1;  // -1: pauses do not wait for a stop
    long break_after = 0;
    long quiet_ms = 300, read_timeout_ms = 20000;
    bool unpaced = false;
    std::string text_path;
    tape_code last_code = code_auto;
    uint64_t reads = 0, read_bytes = 0, parity_errors = 0, code_errors = 0, text_bytes = 0;
    uint64_t punched = 0, breaks = 0, taken_since_pause = 0;
    uint64_t pauses = 0, pause_stops = 0;  // pauses, and those that found korta stopped
    int64_t punch_ms = 0; // how long the last punch took
};

// Checks and decodes what one read took, and appends the text.
void take_program(tape_role& r, const std::string& raw, tape_code code)
{
    std::string text;
    for (unsigned char b : raw) {
        if (code == code_iso) {
            r.parity_errors += ones(b) % 2;
            text.push_back(static_cast<char>(b & 0x7F));
        } else if (code == code_eia) {
            bool no_parity = b == 0x00 || b == 0x80 || b == 0x11 || b == 0x12 || b == 0x14;
            r.parity_errors += !no_parity && ones(b) % 2 == 0;
            r.code_errors += !eia.valid[b];
            text.push_back(static_cast<char>(eia.decode[b]));
        } else {
            text.push_back(static_cast<char>(b));
        }
    }
    r.text_bytes += text.size();
    if (!r.text_path.empty()) {
        if (FILE* f = fopen(r.text_path.c_str(), "ab")) {
            fwrite(text.data(), 1, text.size(), f);
            fclose(f);
        }
    }
}

// A pause of the reader: --pause-ms, and with --pause-after-stop also until
// the buffer has stopped korta and that long after it. A sender that has
// nothing more to send ends the wait for the stop: its end closes, or
// nothing arrives for --quiet.
void pause_reader(tape_role& r)
{
    const int64_t begin_ns = now_ns();
    ++r.pauses;
    if (r.pause_after_stop_ms >= 0) {
        const int64_t quiet_ns = static_cast<int64_t>(r.quiet_ms) * 1000000;
        while (!r.line->korta_stopped() && r.line->korta_open() && !r.line->stop_requested()) {
            int64_t last = r.line->counters().last_arrival_ns;
            if (now_ns() - (last > begin_ns ? last : begin_ns) >= quiet_ns)
                break;
            r.line->idle(1);
        }
        r.line->idle(static_cast<int>(r.pause_after_stop_ms));
    }
    r.line->idle_until(begin_ns + static_cast<int64_t>(r.pause_ms) * 1000000);
    r.pause_stops += r.line->korta_stopped() ? 1 : 0;
}

// Takes one byte from the receive buffer, pausing as configured.
int take_byte(tape_role& r, int timeout_ms)
{
    if (r.pause_every > 0 && r.taken_since_pause >= static_cast<uint64_t>(r.pause_every)) {
        r.taken_since_pause = 0;
        pause_reader(r);
    }
    int b = r.line->recv(timeout_ms);
    if (b >= 0)
        ++r.taken_since_pause;
    return b;
}

bool read_program(tape_role& r)
{
    std::string raw;
    tape_code code = r.fixed_code;
    int starts = 0;
    bool broke = false;
    bool was_open = r.line->korta_open();
    int64_t begin = now_ms(), last = begin;
    for (;;) {
        int b = take_byte(r, 20);
        if (b == -2)
            break;
        int64_t now = now_ms();
        was_open = was_open || r.line->korta_open();
        if (b == -1) {
            bool ended = starts >= 2 || broke;
            if (ended && now - last >= r.quiet_ms)
                break;
            if (was_open && !r.line->korta_open() && !raw.empty())
                break;
            if (raw.empty() && now - begin >= r.read_timeout_ms) {
                fprintf(stderr, "ncsim: tape: nothing to read\n");
                return false;
            }
            if (now - begin >= r.read_timeout_ms * 10)
                break;
            continue;
        }
        last = now;
        raw.push_back(static_cast<char>(b));
        if (code == code_auto)
            code = code_of_start(b);
        if (code != code_auto && b == start_character(code))
            ++starts;
        if (r.break_after > 0 && raw.size() == static_cast<size_t>(r.break_after) && !broke) {
            r.line->send(static_cast<uint8_t>(start_character(code)));
            broke = true;
            ++r.breaks;
        }
    }
    ++r.reads;
    r.read_bytes += raw.size();
    r.last_code = code;
    take_program(r, raw, code);
    return true;
}

// The punched program: leader, "%", LF, the text without its "%" lines,
// "%", leader.
bool punch(tape_role& r, const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        fprintf(stderr, "ncsim: tape: cannot open %s\n", path.c_str());
        return false;
    }
    std::string body, line;
    for (int c; (c = fgetc(f)) != EOF;) {
        if (c == '\r')
            continue;
        line.push_back(static_cast<char>(c));
        if (c == '\n') {
            if (line != "%\n")
                body += line;
            line.clear();
        }
    }
    fclose(f);
    if (!line.empty() && line != "%")
        body += line;
    tape_code code = r.fixed_code == code_auto ? code_iso : r.fixed_code;
    const std::string blank(static_cast<size_t>(r.leader), '\0');
    std::string tape = blank + encode("%\n" + body + "%", code) + blank;
    int64_t begin = now_ms();
    for (char c : tape) {
        if (r.unpaced)
            r.line->send_now(static_cast<uint8_t>(c));
        else if (!r.line->send(static_cast<uint8_t>(c)))
            return false;
        ++r.punched;
    }
    r.punch_ms = now_ms() - begin;
    return true;
}

bool wait_reopen(tape_role& r, long timeout_ms)
{
    uint64_t opens = r.line->counters().opens;
    int64_t end = now_ms() + timeout_ms;
    while (r.line->counters().opens == opens && now_ms() < end && !r.line->stop_requested())
        r.line->idle(5);
    return r.line->counters().opens > opens;
}

// On a real device korta's flushes cannot be seen: there it returns at once.
bool wait_flushes(tape_role& r, uint64_t flushes, long timeout_ms)
{
    if (!r.line->sees_flushes())
        return r.line->idle(0);
    int64_t end = now_ms() + timeout_ms;
    while (r.line->counters().flushes < flushes && now_ms() < end && !r.line->stop_requested())
        r.line->idle(1);
    return r.line->counters().flushes >= flushes;
}

bool parse_code(const std::string& name, tape_code* code)
{
    for (int i = 0; i < 4; ++i) {
        if (name == code_names[i]) {
            *code = static_cast<tape_code>(i);
            return true;
        }
    }
    return false;
}

int run_tape(sim_line& line, const sim_args& args)
{
    tape_role r;
    r.line = &line;
    r.leader = args.number("leader", 20);
    r.pause_every = args.number("pause-every", 0);
    r.pause_ms = args.number("pause-ms", 0);
    r.pause_after_stop_ms = args.has("pause-after-stop") ? args.number("pause-after-stop", 0) : -1;
    r.break_after = args.number("break-after", 0);
    r.quiet_ms = args.number("quiet", 300);
    r.read_timeout_ms = args.number("read-timeout", 20000);
    r.unpaced = args.has("unpaced");
    r.text_path = args.get("text");
    const long step_timeout = r.read_timeout_ms;
    bool any_step = false;
    int code = 0;
    for (const auto &[key, value] : args.all()) {
        bool ok = true;
        if (key == "code") {
            // Positional, so that one run can punch in one code and then
            // another.
            if (!parse_code(value, &r.fixed_code)) {
                fprintf(stderr, "ncsim: tape: --code must be iso, eia, ascii or auto\n");
                return 64;
            }
            continue;
        }
        if (key == "wait-open")
            ok = line.wait_open(static_cast<int>(step_timeout));
        else if (key == "read")
            ok = read_program(r);
        else if (key == "request") {
            line.send_now(0x11);
            ok = read_program(r);
        } else if (key == "punch")
            ok = punch(r, value);
        else if (key == "wait-reopen")
            ok = wait_reopen(r, step_timeout);
        else if (key == "wait-closed")
            ok = line.wait_closed(static_cast<int>(step_timeout));
        else if (key == "wait-flushes")
            ok = wait_flushes(r, static_cast<uint64_t>(std::stoul(value.empty() ? "0" : value)),
                              step_timeout);
        else if (key == "delay")
            ok = line.idle(static_cast<int>(std::stol(value.empty() ? "0" : value)));
        else
            continue;
        any_step = true;
        if (line.stop_requested())
            break;
        if (!ok) {
            fprintf(stderr, "ncsim: tape: step --%s %s did not complete\n", key.c_str(),
                    value.c_str());
            code = 3;
            break;
        }
    }
    if (!any_step && !(line.wait_open(static_cast<int>(step_timeout)) && read_program(r)))
        code = 3;
    line.summary_add("tape_reads", std::to_string(r.reads));
    line.summary_add("tape_read_bytes", std::to_string(r.read_bytes));
    line.summary_add("tape_code", code_names[r.last_code]);
    line.summary_add("tape_parity_errors", std::to_string(r.parity_errors));
    line.summary_add("tape_code_errors", std::to_string(r.code_errors));
    line.summary_add("tape_text_bytes", std::to_string(r.text_bytes));
    line.summary_add("tape_punched", std::to_string(r.punched));
    line.summary_add("tape_breaks", std::to_string(r.breaks));
    line.summary_add("tape_punch_ms", std::to_string(r.punch_ms));
    line.summary_add("tape_pauses", std::to_string(r.pauses));
    line.summary_add("tape_pause_stops", std::to_string(r.pause_stops));
    return code;
}

const sim_role_registrar
    tape_role_entry("tape", "tape reader and punch for protocol B: --read, --punch FILE, --request",
                    run_tape);

} // namespace
