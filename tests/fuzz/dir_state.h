// The files of a directory as bytes, for the targets' before and after:
// every entry by name, a file with its bytes, a link with where it points,
// anything else by its kind. And the DOS text korta's files hold.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace dir_state {

using files = std::map<std::string, std::string>;

// The entries of dir (".": the working directory, "..": the one beside the
// secret file), leaving out a subdirectory named skip.
files read(const std::string& dir, const std::string& skip = "");

// What a text file holds for text written to it: each LF as CR LF.
std::string dos_text(const std::string& text);

// Whether name is one of the names a reception's new file takes
// (KORTA000.TMP .. KORTAZZZ.TMP).
bool temp_name(const std::string& name);

// What one kept file may hold: any of these.
using kept_file = std::vector<std::string>;

// Compares the directory after a run with what it must hold: the files of
// named with their bytes, and beside them only new files of temp names
// (not in before), one for each of kept holding one of its contents.
// Returns "" when it does, else what differs.
std::string differences(const files& before, const files& after, const files& named,
                        const std::vector<kept_file>& kept);

// Shows bytes for a report: printable ASCII as it is, the rest as \xNN.
std::string shown(const std::string& bytes);

}  // namespace dir_state
