// Protocol A storing: the server (-S) receiving the files a peer announces
// with RTD, and -R fetching the files the command line names, against a
// peer that answers each frame korta sends with the next piece of the
// input.
//
// The oracle decodes the peer's frames itself, by the protocol's rules
// (a check field of two hex digits, the sum of the bytes from the token to
// the ETX; a frame with a token the reader does not know is checked as if
// its token were "---"), from the bytes korta took from the line as it
// read them (line_log.h), whatever pieces they came in:
// a reception starts with an RTD that korta answered with GTD (-S), or with
// korta's GTD for a file (-R); its file holds the data of the good DAT
// frames that came (parity bit cleared, LF stored as CR LF), and it is put
// in place only by a good EOD, with data. Any other end keeps what came
// under a new KORTAnnn.TMP name, or nothing when nothing came. After the
// run the directory must hold exactly that: every file the run did not
// name as it was, the names put in place with their data, the kept files,
// and nothing else; MCATMAC and the files beside the directory unchanged.
//
// Input: an options byte, then the peer's replies separated by 0xFF.
//   bits 0-1  the run: -S, -S with P1 on the command line (an RTD without
//             a name), -R R1 R2, -R (KORTAGET.DAT)
//   bit 2     stamp the correct check field on each reply that holds an
//             ETX, so that mutations reach past the frame check
//   bit 3     sub-program expansion on (-S sends)
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dir_state.h"
#include "frame/run_config.h"
#include "fuzz_support.h"
#include "line_log.h"
#include "protocol_a/protocol_a.h"

namespace {

constexpr size_t tx_budget = 1 << 20;
const uint8_t etx = 0x03;

// ---- the peer's frames, decoded by the protocol's rules -------------------

struct frame {
    bool good;          // whole, with a matching check
    std::string token;  // "" for a token the reader does not know
    std::string data;
};

bool known_token(const std::string& letters)
{
    for (const char* token :
         {"SYN", "RDY", "RST", "ALM", "SAT", "GTD", "RTY", "DAT", "EOD", "WAT", "RTD"})
        if (letters == token)
            return true;
    return false;
}

bool has_data_field(const std::string& token)
{
    return token == "GTD" || token == "RTD" || token == "DAT" || token == "SAT";
}

frame decode(const std::string& bytes)
{
    frame f{false, "", ""};
    if (bytes.size() < 6 || static_cast<uint8_t>(bytes.back()) != etx)
        return f;
    std::string letters = bytes.substr(2, 3);
    if (known_token(letters))
        f.token = letters;
    else
        letters = "---";
    unsigned sum = 0;
    for (char c : letters + bytes.substr(5))
        sum += static_cast<uint8_t>(c);
    char check[3];
    snprintf(check, sizeof check, "%02X", sum & 0xFF);
    f.good = bytes.compare(0, 2, check) == 0;
    if (has_data_field(f.token))
        f.data = bytes.substr(5, bytes.size() - 6);
    return f;
}

// What korta took, cut into the frames it read: a frame runs from the
// first byte a read takes (whatever it is) to the next ETX, or to the
// largest frame's size; a read that waits in vain for its ETX ends with
// korta's answer, the next frame it sends (or a new start of the line).
struct item {
    bool sent;  // a frame korta sent, else one it took
    std::string bytes;
};

std::vector<item> exchange()
{
    const size_t frame_size = 4096;
    std::vector<item> items;
    std::string taking;
    auto close = [&] {
        if (!taking.empty())
            items.push_back({false, taking});
        taking.clear();
    };
    for (const line_log::event& e : line_log::events()) {
        if (e.what != line_log::event::took) {
            close();
            if (e.what == line_log::event::sent)
                items.push_back({true, e.frame});
            continue;
        }
        taking += static_cast<char>(e.byte);
        if ((e.byte == etx && taking.size() > 1) || taking.size() == frame_size)
            close();
    }
    close();
    return items;
}

std::string sent_token(const item& i)
{
    return i.bytes.size() >= 5 ? i.bytes.substr(2, 3) : "";
}

// ---- the receptions the exchange makes ---------------------------------

struct expected_state {
    dir_state::files named;                  // the directory as it must be, but kept files
    std::vector<dir_state::kept_file> kept;  // what the kept files must hold
    std::vector<std::string> placed;         // the names put in place, in order
};

struct reception {
    bool open = false;
    std::string name;
    std::string data;
};

std::string stored_form(const std::string& data)
{
    std::string text;
    for (char c : data)
        text += static_cast<char>(c & 0x7F);
    return dir_state::dos_text(text);
}

void end_reception(reception& r, bool well, expected_state& out)
{
    if (!r.data.empty() && well) {
        out.named[r.name] = stored_form(r.data);
        out.placed.push_back(r.name);
    } else if (!r.data.empty()) {
        out.kept.push_back({stored_form(r.data)});
    }
    r = reception();
}

// The server: a reception from an RTD korta answered with GTD until a good
// frame that is no DAT or WAT; a bad frame is asked again. A GTD the peer
// sends is served up to korta's EOD or RST: the frames in between answer
// the send.
void server_receptions(const std::vector<item>& items, const std::string& unnamed,
                       expected_state& out)
{
    reception r;
    bool sending = false;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].sent) {
            std::string token = sent_token(items[i]);
            sending = sending && token != "EOD" && token != "RST";
            continue;
        }
        frame f = decode(items[i].bytes);
        if (r.open) {
            if (!f.good || f.token == "WAT")
                continue;
            if (f.token == "DAT")
                r.data += f.data;
            else
                end_reception(r, f.token == "EOD", out);
            continue;
        }
        if (sending || !f.good)
            continue;
        if (f.token == "GTD") {
            sending = true;
        } else if (f.token == "RTD") {
            size_t next = i + 1;
            while (next < items.size() && !items[next].sent)
                ++next;
            if (next == items.size() || sent_token(items[next]) != "GTD")
                continue;  // refused
            std::string name = f.data.substr(0, f.data.find_first_of(std::string(" \0", 2)));
            r.open = true;
            r.name = f.data.empty() ? unnamed : name;
        }
    }
    if (r.open)
        end_reception(r, false, out);
}

// -R: a reception for each name from korta's GTD for it until a good frame
// that is no DAT; a bad one, or one whose token the reader does not know,
// is asked again.
void fetch_receptions(const std::vector<item>& items, const std::vector<std::string>& names,
                      expected_state& out)
{
    reception r;
    size_t next_name = 0;
    for (const item& it : items) {
        if (it.sent) {
            if (!r.open && sent_token(it) == "GTD" && next_name < names.size()) {
                r.open = true;
                r.name = names[next_name++];
            }
            continue;
        }
        frame f = decode(it.bytes);
        if (!r.open || !f.good || f.token.empty())
            continue;
        if (f.token == "DAT")
            r.data += f.data;
        else
            end_reception(r, f.token == "EOD", out);
    }
    if (r.open)
        end_reception(r, false, out);
}

// ---- the run ------------------------------------------------------------

const char* const runs[4][3] = {{nullptr}, {nullptr}, {"-R", "R1", "R2"}, {"-R", nullptr, nullptr}};

void write_files()
{
    fuzz::write_file("P1", "%\nO0001\nG01 X1.\nM30\n%\n");
    fuzz::write_file("R1", "%\nO0011 (OLD R1)\nM30\n%\n");
    fuzz::write_file("MCATMAC", "@A:X*=X5.\n");
    fuzz::write_file("KORTA000.TMP", "%\nKEPT BEFORE\n");
    fuzz::write_file("../R2", "%\nO0012 (BESIDE)\nM30\n%\n");
    fuzz::link_file("LINKED", "../secret.txt");
}

[[noreturn]] void finding(const std::string& what, const std::string& detail,
                          const std::string& bytes)
{
    fprintf(stderr, "storing: %s: %s %s\n", what.c_str(), detail.c_str(),
            dir_state::shown(bytes).c_str());
    abort();
}

void check_directory(const dir_state::files& before, const dir_state::files& after,
                     const expected_state& expected)
{
    for (const std::string& name : expected.placed)
        if (name == "MCATMAC" || name == "LINKED" || name.find('/') != std::string::npos)
            finding("a name no peer may use was written", name, "");
    std::string differs = dir_state::differences(before, after, expected.named, expected.kept);
    if (!differs.empty())
        finding("the directory differs from the frames", differs, "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t options = data[0];
    const int run = options & 0x03;
    std::vector<std::string> replies = fuzz::pieces(data + 1, size - 1);
    if ((options & 0x04) != 0)
        fuzz::stamp_checks(replies);

    fuzz::start_run(50);
    write_files();
    const dir_state::files before = dir_state::read(".");
    const dir_state::files beside = dir_state::read("..", "work");
    if (run >= 2 && fuzz::run_transfer([run] { fuzz::parse_words(runs[run]); }) >= 0) {
        fuzz::end_run();
        return 0;
    }
    if (run < 2) {
        run_config.a_server = 1;
        run_config.transfer_mode = MODE_SERVER;
        run_config.expand_subprograms = (options & 0x08) != 0 ? 1 : 0;
        if (run == 1)
            file_names[0] = "P1";
    }
    fuzz::confine_opens(true);
    fuzz::feed_line(std::move(replies), true, tx_budget);
    line_log::start(true);
    fuzz::run_transfer(run < 2 ? protocol_a_server : protocol_a_receive);
    fuzz::end_run();
    const std::vector<item> items = exchange();

    expected_state expected;
    expected.named = before;
    if (run < 2)
        server_receptions(items, run == 1 ? "P1" : "", expected);
    else
        fetch_receptions(items,
                         run == 2 ? std::vector<std::string>{"R1", "R2"}
                                  : std::vector<std::string>{"KORTAGET.DAT"},
                         expected);
    if (getenv("KORTA_FUZZ_SHOW") != nullptr) {
        for (const std::string& name : expected.placed)
            fprintf(stderr, "---- put in place: %s \"%s\"\n", name.c_str(),
                    dir_state::shown(expected.named[name]).c_str());
        for (const dir_state::kept_file& bytes : expected.kept)
            fprintf(stderr, "---- kept: \"%s\"\n", dir_state::shown(bytes.front()).c_str());
    }
    const std::string dir = fuzz::work_directory();
    check_directory(before, dir_state::read(dir), expected);
    if (dir_state::read(dir + "/..", "work") != beside)
        finding("a file beside the working directory changed", "..", "");
    return 0;
}
