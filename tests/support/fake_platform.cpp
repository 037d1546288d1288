/*
 * Backs the plat_ functions with one shared state object, which the fake functions let a test
 * prepare beforehand and inspect afterwards. Code under test that waits for a key drives
 * everything forward: a poll runs the hook, moves the clock and then takes a key. The time of day
 * is computed from that same clock. Read errors work differently, by swapping a real descriptor of
 * the process through /proc.
 */
#include "fake_platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>

#include "platform/platform.h"

namespace fake {
namespace {

struct state {
    std::string screen, out;
    std::deque<uint8_t> keys;
    std::function<void()> hook;
    uint32_t now = 0;
    uint32_t step = 1;
    // Seconds since midnight at now = 0, here 37230; plat_time_of_day adds the elapsed seconds.
    int base_seconds = 10 * 3600 + 20 * 60 + 30;
    std::vector<std::string> commands;
    bool screen_colour = false, stdout_colour = false;
    bool stdout_terminal = false;
    uint16_t machine = 0x5000;
    bool stop = false;
    int traps_set = 0, traps_restored = 0;
    int line_activity = 0;
    int64_t line_wake_us = -1;  // earliest hint since the last poll, -1: none
    int pauses = 0;
};

state& s()
{
    static state st;
    return st;
}

}  // namespace

// Assigns over the one static object, so references from screen() or now_ms() stay valid, and the
// poll hook goes too.
void reset() { s() = state(); }
std::string& screen() { return s().screen; }
std::string& out() { return s().out; }
void push_keys(const std::string& keys)
{
    for (unsigned char c : keys)
        s().keys.push_back(c);
}
size_t keys_left() { return s().keys.size(); }
void on_poll(std::function<void()> hook) { s().hook = std::move(hook); }
uint32_t& now_ms() { return s().now; }
uint32_t& poll_step_ms() { return s().step; }
void set_time_of_day(int hour, int minute, int second)
{
    // Takes off the seconds already elapsed, which plat_time_of_day adds back: 12:00:00 set at now
    // = 5000 stores 43195 and reads as 43200.
    s().base_seconds = hour * 3600 + minute * 60 + second - static_cast<int>(s().now / 1000);
}
std::vector<std::string>& commands() { return s().commands; }
void set_colour(bool screen_colour, bool stdout_colour)
{
    s().screen_colour = screen_colour;
    s().stdout_colour = stdout_colour;
}
void set_stdout_terminal(bool terminal) { s().stdout_terminal = terminal; }
void set_machine_code(uint16_t code) { s().machine = code; }
int line_activity_count() { return s().line_activity; }
int64_t line_wake_hint_us() { return s().line_wake_us; }
int pause_count() { return s().pauses; }
void request_stop() { s().stop = true; }
int traps_set_count() { return s().traps_set; }
int traps_restored_count() { return s().traps_restored; }

bool read_faults_available()
{
    int failing = open("/proc/self/mem", O_RDONLY);
    if (failing < 0)
        return false;
    char byte;
    // errno is read before close, which could change it.
    bool eio = pread(failing, &byte, 1, 0) < 0 && errno == EIO;
    close(failing);
    return eio;
}

bool break_reads(const std::string& name)
{
    char wanted[PATH_MAX];
    // The links under /proc/self/fd hold absolute resolved paths, so a relative name has to be
    // resolved before comparing.
    if (realpath(name.c_str(), wanted) == nullptr)
        return false;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        return false;
    bool broken = false;
    while (dirent* e = readdir(fds)) {
        char link[PATH_MAX];
        std::string path = std::string("/proc/self/fd/") + e->d_name;
        // readlink adds no terminator, so one byte is kept for it. It fails on the entries "." and
        // "..", which are skipped below.
        ssize_t len = readlink(path.c_str(), link, sizeof link - 1);
        if (len <= 0)
            continue;
        link[len] = '\0';
        if (std::string(link) != wanted)
            continue;
        // Reading the process's own memory at offset 0, which is never
        // mapped, fails with EIO.
        int failing = open("/proc/self/mem", O_RDONLY);
        // dup2 puts the failing file under the same descriptor number, so a stream already using
        // that number needs no change.
        broken = failing >= 0 && dup2(failing, atoi(e->d_name)) >= 0;
        if (failing >= 0)
            close(failing);
        break;
    }
    closedir(fds);
    return broken;
}

}  // namespace fake

void plat_screen_write(const char* text, uint16_t len) { fake::s().screen.append(text, len); }
void plat_stdout_write(const char* text, uint16_t len) { fake::s().out.append(text, len); }
int16_t plat_screen_colour(void) { return fake::s().screen_colour; }
int16_t plat_stdout_colour(void) { return fake::s().stdout_colour; }
int16_t plat_stdout_terminal(void) { return fake::s().stdout_terminal; }
int16_t plat_text_sjis(void) { return 0; }

int16_t plat_kbd_poll(void)
{
    auto& st = fake::s();
    // The hook runs before the key check, so a key it pushes can be taken in this same poll. It
    // sees the clock before the step, and a wake hint it gives is cleared below.
    if (st.hook)
        st.hook();
    st.now += st.step;
    st.line_wake_us = -1;
    if (st.keys.empty())
        return -1;
    int16_t key = st.keys.front();
    st.keys.pop_front();
    return key;
}

void plat_line_activity(void) { ++fake::s().line_activity; }

void plat_line_wake_in_us(uint32_t us)
{
    auto& st = fake::s();
    // The negative test lets the first hint in; after that just a smaller one replaces it.
    if (st.line_wake_us < 0 || us < st.line_wake_us)
        st.line_wake_us = us;
}

void plat_pause(void) { ++fake::s().pauses; }

void plat_time_of_day(int16_t* hour, int16_t* minute, int16_t* second)
{
    // Wraps at midnight: 86390 plus 15 elapsed seconds gives 5, which is 00:00:05.
    int t = (fake::s().base_seconds + static_cast<int>(fake::s().now / 1000)) % 86400;
    *hour = static_cast<int16_t>(t / 3600);
    *minute = static_cast<int16_t>(t / 60 % 60);
    *second = static_cast<int16_t>(t % 60);
}

void plat_sleep_second(void) { fake::s().now += 1000; }
uint32_t plat_monotonic_ms(void) { return fake::s().now; }
void plat_run_command(const char* text) { fake::s().commands.push_back(text); }
void plat_exit(int16_t code) { throw fake::exit_called{code}; }
void plat_traps_set(void) { ++fake::s().traps_set; }
void plat_traps_restore(void) { ++fake::s().traps_restored; }
int16_t plat_stop_requested(void) { return fake::s().stop; }
uint16_t plat_machine_code(void) { return fake::s().machine; }
