// The tape server (-s) receiving programs the controller punches and
// sending the served program when it asks with DC1, or a single reception
// (-r), with or without a stop code (-p) and --name-by-number, through line
// events: a line error, with the bytes it came with or alone, DSR
// dropping, the operator's stop (or a stop answered "no"), a terminate
// request, the device gone.
//
// The oracle models each reception from what korta took off the line
// (line_log.h) by the tape's rules, written here from the codes
// themselves: the first start-of-program character (0x25 ASCII, 0xA5 ISO,
// 0x0B EIA) sets the code and is the program's "%" (a single reception with
// -p takes every byte from the first as ISO text, with no code found); each byte
// after it is the code's character (ISO: bit 7 cleared; EIA: the RS-244
// table); the first "%" after it is the stop code and the program's last
// character, unless -p; a line error ends the reception: what came with
// it is stored with -p and not without; a stop of the run ends it too. A
// reception that ended well (its stop code; with -p any end) is put in
// place: over the served file, or with --name-by-number under its program
// number (the first O or ":" with one to eight digits after the first
// "%", outside comments, not inside a word) or the served name, in the
// first free form (O1234, O1234-1 ...), never over a file; any other keeps
// what came under a new KORTAnnn.TMP name; one that brought nothing
// leaves nothing and replaces nothing. The directory after the run
// must hold exactly that: every other file as it was (the numbered files
// there before included), and nothing opened outside it.
//
// Input: an options byte, then steps separated by 0xFF, each a kind byte
// and its bytes. A step is taken when korta looks at the line with no byte
// waiting and no send going on, once it has polled the console since the
// step before.
//   options: bit 0 -p; bit 1 --name-by-number; bit 2 its extension .NC
//            (else none); bit 3 sub-program expansion on (sends); bit 4
//            numbered files and a kept file there already; bit 5 -o;
//            bit 6 a single reception (-r) instead of the server
//   kinds (low 3 bits): 0 the controller punches the bytes; 1 it punches
//            them and the line reports an error with them; 2 a line error;
//            3 DSR drops; 4 Ctrl-X and "y"; 5 Ctrl-X and "n"; 6 a
//            terminate request; 7 the device goes away
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "dir_state.h"
#include "fake_platform.h"
#include "frame/run_config.h"
#include "fuzz_support.h"
#include "line/line.h"
#include "line_log.h"
#include "script_line.h"
#include "tape/protocol_b.h"

namespace {

enum step_kind {
    PUNCH = 0,
    PUNCH_WITH_ERROR = 1,
    LINE_ERROR = 2,
    DSR_DROPS = 3,
    STOP_YES = 4,
    STOP_NO = 5,
    TERMINATE = 6,
    DEVICE_GONE = 7
};

const uint32_t silence_ms = 60000;
const uint32_t run_limit_ms = 4 * 3600 * 1000;  // a run longer than this has shown what it can
const char served[] = "PROG.NC";

struct step {
    int kind;
    std::string bytes;
};

struct runner {
    std::vector<step> steps;
    size_t next = 0;
    bool polled = true;  // korta polled the console since the last step
    bool stop_asked = false;
    uint32_t stop_asked_at = 0;
    int opens_seen = 0;
};

runner run;

// ---- the tape's codes, from the codes themselves ------------------------

// EIA RS-244: the code of each character that has one.
char eia_character(uint8_t code)
{
    static const char* const characters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ%()+,-./";
    static const uint8_t codes[] = {
        0x20, 0x01, 0x02, 0x13, 0x04, 0x15, 0x16, 0x07, 0x08, 0x19,  // 0-9
        0x61, 0x62, 0x73, 0x64, 0x75, 0x76, 0x67, 0x68, 0x79,        // A-I
        0x51, 0x52, 0x43, 0x54, 0x45, 0x46, 0x57, 0x58, 0x49,        // J-R
        0x32, 0x23, 0x34, 0x25, 0x26, 0x37, 0x38, 0x29,              // S-Z
        0x0B, 0x1A, 0x4A, 0x70, 0x3B, 0x40, 0x6B, 0x31};             // % ( ) + , - . /
    for (size_t i = 0; i < sizeof codes; ++i)
        if (codes[i] == code)
            return characters[i];
    switch (code) {
    case 0x0E:
        return '#';
    case 0x2A:
        return '\b';
    case 0x00:
        return '\0';
    case 0x80:
        return '\n';  // end of block
    default:
        return code < 0x90 ? ' ' : '\0';
    }
}

enum tape_code { ASCII, ISO, EIA };

char character(tape_code code, uint8_t b)
{
    switch (code) {
    case ISO:
        return static_cast<char>(b & 0x7F);
    case EIA:
        return eia_character(b);
    case ASCII:
        break;
    }
    return static_cast<char>(b);
}

// The program number: the first "O" or ":" after the first "%" followed by
// one to eight digits, outside comments and not inside a word.
std::string program_number(const std::string& text)
{
    size_t at = text.find('%');
    if (at == std::string::npos)
        return "";
    bool in_comment = false;
    bool in_word = false;
    for (size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (in_comment) {
            in_comment = c != ')';
            continue;
        }
        if ((c == 'O' || c == 'o' || c == ':') && !in_word) {
            size_t digits = 0;
            while (i + 1 + digits < text.size() && text[i + 1 + digits] >= '0' &&
                   text[i + 1 + digits] <= '9')
                ++digits;
            if (digits >= 1 && digits <= 8)
                return "O" + text.substr(i + 1, digits);
            // No number: the digits are read on as the text they are.
            in_word = digits > 0 || c != ':';
            i += digits;
            continue;
        }
        in_comment = c == '(';
        in_word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    }
    return "";
}

// ---- the receptions the line makes -------------------------------------

struct options {
    bool no_stop_code;
    bool by_number;
    std::string extension;
    bool server;
};

struct expected_state {
    dir_state::files named;
    std::vector<dir_state::kept_file> kept;
};

// A name's n-th form: stem and extension, or stem-n and extension.
std::string name_form(const std::string& stem, const std::string& extension, int n)
{
    return n == 0 ? stem + extension : stem + "-" + std::to_string(n) + extension;
}

void put_in_place(const std::string& text, const options& opt, expected_state& out)
{
    if (text.empty())
        return;  // nothing came: nothing replaced
    const std::string stored = dir_state::dos_text(text);
    if (!opt.by_number) {
        out.named[served] = stored;
        return;
    }
    std::string number = program_number(text);
    std::string stem = number.empty() ? "PROG" : number;
    std::string extension = number.empty() ? ".NC" : opt.extension;
    for (int n = 0; n < 1000; ++n) {
        std::string name = name_form(stem, extension, n);
        if (out.named.count(name) == 0) {
            out.named[name] = stored;
            return;
        }
    }
    out.kept.push_back({stored});
}

struct reception {
    bool open = false;
    bool error = false;  // a line error came during it: what follows is its end
    tape_code code = ISO;
    std::string text;
    std::string first_after_error;  // the first character taken after it, if any
};

expected_state receptions(const dir_state::files& before, const options& opt, bool broken_off)
{
    expected_state out;
    out.named = before;
    enum { WAITING, RECEIVING, TRAILER, SENDING, DONE } state = WAITING;
    reception r;
    if (!opt.server && opt.no_stop_code) {
        state = RECEIVING;  // no code to find: every byte is the program's
        r.open = true;
    }
    bool error_pending = false;
    int send_opens = 0;
    auto end = [&](bool well) {
        if (well) {
            put_in_place(r.text, opt, out);
        } else if (!r.text.empty()) {
            // The first byte a reception takes, when none was waiting for it,
            // is stored before the line is looked at: after an error that
            // came before anything else, the kept file may hold it too.
            dir_state::kept_file kept = {dir_state::dos_text(r.text)};
            if (r.text == "%" && !r.first_after_error.empty())
                kept.push_back(dir_state::dos_text(r.text + r.first_after_error));
            out.kept.push_back(kept);
        }
        r = reception();
        state = opt.server ? TRAILER : DONE;
    };
    for (const line_log::event& e : line_log::events()) {
        switch (e.what) {
        case line_log::event::opened:
            error_pending = false;
            if (state == RECEIVING)
                end(opt.no_stop_code);  // a line error ended it
            if (state == DONE || (state == SENDING && ++send_opens < 2))
                continue;
            state = WAITING;
            continue;
        case line_log::event::marked:
            if (e.mark == PUNCH_WITH_ERROR || e.mark == LINE_ERROR || e.mark == DSR_DROPS)
                error_pending = true;
            else if (e.mark != STOP_NO && e.mark != PUNCH && state == RECEIVING)
                end(opt.no_stop_code);  // the run ends
            if (state == RECEIVING && error_pending)
                r.error = true;
            continue;
        case line_log::event::took:
            break;
        default:
            continue;
        }
        if (state == WAITING) {
            const uint8_t b = e.byte;
            if (b == 0x25 || b == 0xA5 || b == 0x0B) {
                state = RECEIVING;
                r.open = true;
                r.error = error_pending;
                r.code = b == 0x25 ? ASCII : b == 0xA5 ? ISO : EIA;
                r.text = "%";
            } else if (b == 0x11 && opt.server) {
                state = SENDING;
                send_opens = 0;
            }
            continue;
        }
        if (state != RECEIVING)
            continue;
        const char c = character(r.code, e.byte);
        if (r.error) {
            // Taken with the error: stored with -p, where the error is the
            // program's end, and not without.
            if (opt.no_stop_code)
                r.text += c;
            else if (r.first_after_error.empty())
                r.first_after_error = std::string(1, c);
            continue;
        }
        r.text += c;
        if (c == '%' && !opt.no_stop_code)
            end(true);
    }
    if (state == RECEIVING)
        end(opt.no_stop_code && !broken_off);
    return out;
}

// ---- the controller and the operator ----------------------------------

void take_step(const step& s)
{
    script::state& line = script::line();
    line_log::mark(s.kind);
    switch (s.kind) {
    case PUNCH:
        script::push_rx(s.bytes);
        line_log::note_pushed();
        break;
    case PUNCH_WITH_ERROR:
        script::push_rx(s.bytes);
        line_log::note_pushed();
        line.status = LINE_PARITY;
        break;
    case LINE_ERROR:
        line.status = s.bytes.empty() || s.bytes[0] & 1 ? LINE_FRAMING : LINE_OVERRUN;
        break;
    case DSR_DROPS:
        line.status = LINE_DSR_OFF;
        break;
    case STOP_YES:
        fake::push_keys("\x18y");
        break;
    case STOP_NO:
        fake::push_keys("\x18n");
        break;
    case TERMINATE:
        fake::request_stop();
        break;
    case DEVICE_GONE:
        line_gone = 1;
        break;
    }
}

// At each line operation: a line opened afresh has no error yet; a step
// is taken once korta has taken every byte put on the line (and, receiving,
// stored them: it looks at the line again) and polled the console since
// the last step, where it acts on a stop, unless a send is going on.
void on_line_operation()
{
    script::state& line = script::line();
    if (line.opens != run.opens_seen) {
        run.opens_seen = line.opens;
        line.status = LINE_OK;
    }
    if (fake::now_ms() > run_limit_ms)
        throw fuzz::run_over{};
    if (!line.rx.empty() || run_config.transfer_mode == MODE_SEND || fake::keys_left() != 0 ||
        !run.polled)
        return;
    run.polled = false;
    if (run.next < run.steps.size()) {
        take_step(run.steps[run.next++]);
    } else if (!run.stop_asked) {
        run.stop_asked = true;
        run.stop_asked_at = fake::now_ms();
        take_step({TERMINATE, ""});
    } else if (fake::now_ms() - run.stop_asked_at > silence_ms) {
        throw fuzz::run_over{};
    }
}

void write_files(bool numbered)
{
    fuzz::write_file(served, "%\nO0007 (SERVED)\n(C SUB1)\nG01 X1.\nM30\n%\n");
    fuzz::write_file("SUB1", "%\nG01 X2. Y3.\nM99\n%\n");
    fuzz::write_file("MCATMAC", "@A:X*=X5.\n");
    if (numbered) {
        fuzz::write_file("O1234.NC", "%\nO1234 (THERE BEFORE)\nM30\n%\n");
        fuzz::write_file("O1234-1.NC", "%\nO1234 (AND THIS)\nM30\n%\n");
        fuzz::write_file("PROG-1.NC", "%\n(NUMBERLESS BEFORE)\nM30\n%\n");
        fuzz::write_file("KORTA000.TMP", "%\nKEPT BEFORE\n");
    }
}

[[noreturn]] void finding(const std::string& what)
{
    fprintf(stderr, "tape server: %s\n", what.c_str());
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    run = runner();
    for (const std::string& piece : fuzz::pieces(data + 1, size - 1))
        run.steps.push_back(
            {piece.empty() ? PUNCH : piece[0] & 0x07, piece.empty() ? "" : piece.substr(1)});
    const options opt{(flags & 0x01) != 0, (flags & 0x02) != 0, (flags & 0x04) != 0 ? ".NC" : "",
                      (flags & 0x40) == 0};

    fuzz::start_run(50);
    write_files((flags & 0x10) != 0);
    const dir_state::files before = dir_state::read(".");
    const dir_state::files beside = dir_state::read("..", "work");
    file_names[0] = served;
    run_config.b_server = opt.server ? 1 : 0;
    run_config.transfer_mode = opt.server ? MODE_SERVER : MODE_RECEIVE;
    run_config.line_config_ibm.direction = 0;
    run_config.line_config_pc98.direction = 0;
    run_config.no_stop_code = opt.no_stop_code ? 1 : 0;
    run_config.expand_subprograms = (flags & 0x08) != 0 ? 1 : 0;
    run_config.monitor = (flags & 0x20) != 0 ? 1 : 0;
    number_name_extension = opt.by_number ? (opt.extension.empty() ? "" : ".NC") : nullptr;
    fuzz::confine_opens(true);
    run.opens_seen = script::line().opens;
    script::line().peer = on_line_operation;
    line_log::start(false);
    fake::on_poll([] { run.polled = true; });
    bool returned = false;
    int code = fuzz::run_transfer([&returned] {
        protocol_b_transfer(protocol_b_receive);
        returned = true;
    });
    fake::on_poll(nullptr);
    number_name_extension = nullptr;
    fuzz::end_run();

    const expected_state expected = receptions(before, opt, code < 0 && !returned);
    const std::string dir = fuzz::work_directory();
    std::string differs =
        dir_state::differences(before, dir_state::read(dir), expected.named, expected.kept);
    if (!differs.empty())
        finding("the directory differs from what the line carried: " + differs);
    if (dir_state::read(dir + "/..", "work") != beside)
        finding("a file beside the working directory changed");
    return 0;
}
