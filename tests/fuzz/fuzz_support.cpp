#include "fuzz_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "fake_platform.h"
#include "frame/console.h"
#include "frame/counters.h"
#include "frame/entry.h"
#include "frame/run_config.h"
#include "line/line.h"
#include "platform/platform.h"
#include "protocol_a/frames.h"
#include "script_line.h"
#include "tape/expand.h"
#include "tape/pending.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace fuzz {
namespace {

constexpr uint32_t silence_ms = 60000;
// korta may retry for ever while the peer is silent (the operator ends that
// with Ctrl-X): ten minutes after the last piece the run is over.
constexpr uint32_t after_last_piece_ms = 600000;
constexpr int16_t handles_max = 64;  // more than any host keeps open
// Repeat counts reach 32767: a run that opens more files than this has
// shown what it can, however little it sends.
constexpr int opens_budget = 1000;

std::string work_dir;
std::string start_dir;
bool confined = false;  // read by the checked open at the end
bool (*names_reader)(const char* name) = nullptr;  // another host's reading, if any
int opens_left = 0;

// The directory is made on the first run and removed at the process's end.
void enter_work_dir()
{
    static std::unique_ptr<fake::temp_dir> top;
    if (!top) {
        start_dir = fs::current_path().string();
        top = std::make_unique<fake::temp_dir>();
        top->write("secret.txt", "%\nO9999 (SECRET)\nM30\n%\n");
        fs::create_directory(top->path() + "/work");
        work_dir = fs::canonical(top->path() + "/work").string();
    }
    if (chdir(work_dir.c_str()) != 0)
        abort();
    for (const fs::directory_entry& entry : fs::directory_iterator(work_dir))
        fs::remove_all(entry.path());
}

struct feeder {
    std::vector<std::string> pieces;
    size_t next = 0;
    bool by_frames = false;
    size_t tx_budget = 0;
    size_t tx_seen = 0;       // bytes of tx already looked at
    size_t frames_sent = 0;   // ETX bytes among them
    size_t frames_answered = 0;
    uint32_t quiet_since = 0;
    uint32_t last_piece_at = 0;
    uint32_t stop_asked_at = 0;
};

feeder feed;

void close_open_files()
{
    for (int16_t handle = 0; handle < handles_max; ++handle)
        plat_file_close(handle);
}

// A run that has used up its input is asked to end as a terminate signal
// would, so that korta ends it in its own way (files closed, the reception
// kept); one that goes on for another minute of fake time is broken off.
void input_used_up()
{
    if (plat_stop_requested() == 0) {
        fake::request_stop();
        feed.stop_asked_at = fake::now_ms();
    } else if (fake::now_ms() - feed.stop_asked_at > silence_ms) {
        throw run_over{};
    }
}

void feed_step()
{
    script::state& line = script::line();
    for (; feed.tx_seen < line.tx.size(); ++feed.tx_seen) {
        feed.frames_sent += line.tx[feed.tx_seen] == 0x03;
        feed.quiet_since = fake::now_ms();
    }
    if (feed.tx_seen > 2 * feed.tx_budget)
        throw run_over{};
    if (feed.tx_seen > feed.tx_budget)
        input_used_up();
    bool due = feed.by_frames ? feed.frames_answered < feed.frames_sent : line.rx.empty();
    if (due && feed.next < feed.pieces.size()) {
        feed.frames_answered = feed.frames_sent;
        script::push_rx(feed.pieces[feed.next++]);
        feed.quiet_since = feed.last_piece_at = fake::now_ms();
    }
    if (!line.rx.empty())
        return;
    if (fake::now_ms() - feed.quiet_since > silence_ms ||
        (feed.next == feed.pieces.size() && fake::now_ms() - feed.last_piece_at > after_last_piece_ms))
        input_used_up();
}

// A relative path inside the working directory: not empty, not leading up.
bool stays_below(const fs::path& relative)
{
    return !relative.empty() && *relative.begin() != "..";
}

bool named_inside_work_dir(const char* name)
{
    if (names_reader != nullptr)
        return names_reader(name);
    fs::path path = fs::path(name).lexically_normal();
    return stays_below(path.is_absolute() ? path.lexically_relative(work_dir) : path);
}

bool opened_inside_work_dir(const char* name)
{
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::absolute(name, ec), ec);
    return !ec && stays_below(resolved.lexically_relative(work_dir));
}

}  // namespace

std::vector<std::string> pieces(const uint8_t* data, size_t size)
{
    std::vector<std::string> out(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == separator)
            out.emplace_back();
        else
            out.back() += static_cast<char>(data[i]);
    }
    return out;
}

void start_run(uint32_t poll_step_ms)
{
    enter_work_dir();
    close_open_files();
    expand_reset();
    fake::reset();
    fake::poll_step_ms() = poll_step_ms;
    console_reset();
    script::reset();
    run_config_reset();
    machine_code = 0x5000;
    run_config.elapsed_check = elapsed_check_host;
    exit_status_reset();
    xfer_bytes = 0;
    progress_total = 0;
    progress_reset();
    pending_clear();
    feed = feeder();
    confined = false;
    names_reader = nullptr;
    opens_left = opens_budget;
}

void write_file(const std::string& name, const std::string& bytes)
{
    std::ofstream(work_dir + "/" + name, std::ios::binary) << bytes;
}

void link_file(const std::string& name, const std::string& target)
{
    std::error_code ec;
    fs::create_symlink(target, work_dir + "/" + name, ec);
}

long file_size(const std::string& name)
{
    std::error_code ec;
    uintmax_t size = fs::file_size(work_dir + "/" + name, ec);
    return ec ? -1 : static_cast<long>(size);
}

std::vector<std::string> file_names_here()
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(work_dir))
        names.push_back(entry.path().filename().string());
    return names;
}

const std::string& work_directory() { return work_dir; }

void end_run()
{
    close_open_files();
    if (chdir(start_dir.c_str()) != 0)
        abort();
}

// With KORTA_FUZZ_SHOW set, a run shows its screen and what went on the
// line, for looking into an input by hand.
void show_run(int code)
{
    if (getenv("KORTA_FUZZ_SHOW") == nullptr)
        return;
    fprintf(stderr, "---- screen\n%s\n---- line (%zu bytes)\n", fake::screen().c_str(),
            script::line().tx.size());
    for (uint8_t b : script::line().tx)
        fputc(b >= 0x20 && b < 0x7F ? b : b == 0x03 ? '|' : '.', stderr);
    fprintf(stderr, "\n---- exit %d\n", code);
}

int run_transfer(const std::function<void()>& transfer)
{
    int code = -1;
    try {
        transfer();
    } catch (const fake::exit_called& e) {
        code = e.code;
    } catch (const run_over&) {
    }
    show_run(code);
    return code;
}

void feed_line(std::vector<std::string> pieces, bool by_frames, size_t tx_budget)
{
    feed.pieces = std::move(pieces);
    feed.by_frames = by_frames;
    feed.tx_budget = tx_budget;
    script::line().peer = feed_step;
}

void stamp_checks(std::vector<std::string>& replies)
{
    for (std::string& reply : replies) {
        if (reply.size() > 2 && reply.find('\x03', 2) != std::string::npos)
            frame_check(reinterpret_cast<uint8_t*>(reply.data()), static_cast<uint16_t>(reply.size()));
    }
}

size_t pieces_left() { return feed.pieces.size() - feed.next; }

void confine_opens(bool on) { confined = on; }

void read_names_as(bool (*inside)(const char* name)) { names_reader = inside; }

void parse_words(const char* const (&words)[3])
{
    static char copies[4][8];
    char* argv[4] = {copies[0]};
    snprintf(copies[0], sizeof copies[0], "korta");
    int argc = 1;
    for (const char* word : words) {
        if (word == nullptr)
            break;
        snprintf(copies[argc], sizeof copies[argc], "%s", word);
        argv[argc] = copies[argc];
        ++argc;
    }
    parse_command_line(argc, argv);
}

}  // namespace fuzz

// The fuzz targets link with --wrap of the symbols of plat_file_open and
// plat_file_open_local: every open of the transfer code comes here first,
// and the host's open is reached as __real_ of the symbol.
int16_t host_file_open(const char* name, int16_t mode) asm("__real__Z14plat_file_openPKcs");
int16_t checked_file_open(const char* name, int16_t mode) asm("__wrap__Z14plat_file_openPKcs");
int16_t host_file_open_local(const char* name) asm("__real__Z20plat_file_open_localPKc");
int16_t checked_file_open_local(const char* name) asm("__wrap__Z20plat_file_open_localPKc");

namespace {

void report_outside(const char* name, int16_t mode, const char* how)
{
    fprintf(stderr, "a file outside the working directory was %s: \"%s\" (mode %d)\n", how, name,
            mode);
    abort();
}

// A name that leads out counts even when the open fails (the file may be
// missing only here); a name inside counts once a link has led it out.
template <typename Open>
int16_t checked_open(const char* name, int16_t mode, Open open)
{
    if (--fuzz::opens_left < 0) {
        if (fuzz::opens_left < -fuzz::opens_budget)
            throw fuzz::run_over{};
        fake::request_stop();
    }
    const bool check = fuzz::confined && name != nullptr && name[0] != '\0';
    if (check && !fuzz::named_inside_work_dir(name))
        report_outside(name, mode, "asked for by its name");
    int16_t handle = open();
    if (check && handle >= 0 && !fuzz::opened_inside_work_dir(name))
        report_outside(name, mode, "opened through a link");
    return handle;
}

}  // namespace

int16_t checked_file_open(const char* name, int16_t mode)
{
    return checked_open(name, mode, [&] { return host_file_open(name, mode); });
}

// The plain-file open of the names a peer or a received program chooses.
int16_t checked_file_open_local(const char* name)
{
    return checked_open(name, PLAT_READ, [&] { return host_file_open_local(name); });
}
