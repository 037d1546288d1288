// What the fuzz targets share: a working directory of their own, the
// doubles and settings put back before every input, the input cut into
// pieces, a peer that feeds the line from those pieces, and the check that
// every file opened lies inside the working directory.
//
// The targets run the transfer code over the test doubles (fake_platform,
// script_line) in a directory made once a process: <temp>/work, beside a
// file <temp>/secret.txt that no peer may reach.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace fuzz {

// The byte that separates the pieces of an input (files, replies, bursts).
constexpr uint8_t separator = 0xFF;

// The pieces of data between separators: n separators give n + 1 pieces.
std::vector<std::string> pieces(const uint8_t* data, size_t size);

// Enters the working directory (made on the first call) and empties it,
// then puts every double, setting, counter and open file back to its
// start. The fake clock moves poll_step_ms a keyboard poll.
void start_run(uint32_t poll_step_ms);

// Writes bytes into a file of the working directory, exactly as given
// ("../name" writes beside it).
void write_file(const std::string& name, const std::string& bytes);

// Makes name in the working directory a symbolic link to target.
void link_file(const std::string& name, const std::string& target);

// The size of a file of the working directory, -1 when there is none.
long file_size(const std::string& name);

// The names of the files in the working directory.
std::vector<std::string> file_names_here();

// The working directory's path (made on the first start_run).
const std::string& work_directory();

// Closes every file the run left open (a run the peer broke off) and goes
// back to the directory the process started in, so that libFuzzer's
// relative paths keep working.
void end_run();

// A run has used up its input when nothing moved on the line for a minute
// of fake time, ten minutes passed since the last piece, korta sent more
// than its budget, or it opened more than a thousand files. It is then
// asked to end as by a terminate signal (korta ends it with code 2); a run
// that goes on regardless (a minute more, twice the budget) is broken off
// by throwing run_over.
struct run_over {};

// Runs a transfer until it returns, ends the process (plat_exit) or is
// broken off. Returns the exit code, or -1 otherwise.
int run_transfer(const std::function<void()>& transfer);

// Parses korta's command line of a run: "korta" and up to three words,
// ending at the first null.
void parse_words(const char* const (&words)[3]);

// Feeds the line from pieces. With by_frames, a piece is pushed each time
// korta has sent one more complete frame (ETX), as a peer answers;
// otherwise whenever korta has taken everything pushed. korta may send at
// most tx_budget bytes.
void feed_line(std::vector<std::string> pieces, bool by_frames, size_t tx_budget);

// Stamps the correct check field on each reply that holds an ETX after its
// first two bytes, so that mutations reach past the frame check.
void stamp_checks(std::vector<std::string>& replies);

// The pieces fed that korta has not been given yet.
size_t pieces_left();

// With on, a plat_file_open or plat_file_open_local of a name that leads
// out of the working directory, or one that opens a file outside it
// through a symbolic link, ends the process with a report naming the
// file: a fuzzing finding.
void confine_opens(bool on);

// Reads the names korta opens as another host would, for the check of
// confine_opens: inside returns true for a name that host reads as a file
// of the working directory, false for one that leads out. Null (as each
// run starts): as this POSIX host reads them.
void read_names_as(bool (*inside)(const char* name));

}  // namespace fuzz
