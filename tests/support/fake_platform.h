// A stand-in for the host console, clock and process in unit tests.
//
// The screen and standard output are strings, keys come from a script, the
// clock moves only when the code polls the keyboard or sleeps, and the
// process exit throws fake::exit_called so a test can see the exit code.
// Files are the real POSIX text files (run tests inside a fake::temp_dir);
// break_reads makes an open one fail as a bad disk would.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace fake {

struct exit_called {
    int code;
};

// Puts every double back to its start: empty screen and output, no keys,
// clock at 0 (10:20:30 of the day), colour off, standard output not a
// terminal, machine code 0x5000.
void reset();

std::string& screen();
std::string& out();

// Keys for the keyboard poll, taken one a poll in order.
void push_keys(const std::string& keys);
size_t keys_left();

// Called at every keyboard poll before a key is taken (a peer's clock tick).
void on_poll(std::function<void()> hook);

// The fake monotonic clock in milliseconds; each keyboard poll adds
// poll_step_ms (1 unless changed), each sleep 1000.
uint32_t& now_ms();
uint32_t& poll_step_ms();
void set_time_of_day(int hour, int minute, int second);

// Commands handed to the command interpreter.
std::vector<std::string>& commands();

void set_colour(bool screen_colour, bool stdout_colour);
void set_stdout_terminal(bool terminal);
void set_machine_code(uint16_t code);
void request_stop();  // as a terminate signal would
int traps_set_count();
int traps_restored_count();

// What the line told the keyboard poll: plat_line_activity calls so far, and
// the earliest plat_line_wake_in_us since the last poll (-1: none).
int line_activity_count();
int64_t line_wake_hint_us();
// plat_pause calls so far.
int pause_count();

// Makes every later read of the open file name fail as a failing disk
// does (EIO): its descriptor is pointed at a file whose reads give EIO.
// What the stream has already buffered is still read. Returns false when no
// descriptor of the process has the file open.
bool break_reads(const std::string& name);

// Returns true when this host has the failing file break_reads needs; a
// test that injects read errors is skipped where it has not.
bool read_faults_available();

}  // namespace fake
