/*
 * Turns a directory into a map from entry name to bytes and judges the map taken after a run
 * against what the run should have left. A caller reads the directory before and after;
 * differences first checks the files known by name, then collects the remaining new ones and has
 * match_kept pair them with the expected contents. The result is an empty string or a message,
 * with bytes made printable by shown. No state is kept between calls.
 */
#include "dir_state.h"

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace dir_state {

files read(const std::string& dir, const std::string& skip)
{
    files out;
    DIR* d = opendir(dir.c_str());
    // A directory that cannot be opened gives the same empty map as an empty one.
    if (d == nullptr)
        return out;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || name == skip)
            continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        // lstat describes a link itself, where stat would follow it and record the target's bytes.
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            char target[512];
            ssize_t n = readlink(path.c_str(), target, sizeof target);
            // readlink writes no terminating NUL, so the length must come from n; a failure gives
            // an empty target.
            out[name] = "<link to " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0) + ">";
        } else if (S_ISREG(st.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            out[name] = bytes.str();
        } else {
            out[name] = S_ISDIR(st.st_mode) ? "<directory>" : "<special>";
        }
    }
    closedir(d);
    return out;
}

std::string dos_text(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

bool temp_name(const std::string& name)
{
    // The length check comes first and keeps the fixed positions in range: 5 letters, 3 digits or
    // capitals, 4 for the ending.
    if (name.size() != 12 || name.compare(0, 5, "KORTA") != 0 || name.compare(8, 4, ".TMP") != 0)
        return false;
    for (size_t i = 5; i < 8; ++i) {
        char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}

namespace {

// Whether each found file can be given an expectation of its own that
// allows its bytes (the first found from at on).
bool match_kept(const std::vector<std::string>& found, size_t at,
                const std::vector<kept_file>& kept, std::vector<bool>& used)
{
    if (at == found.size())
        return true;
    for (size_t k = 0; k < kept.size(); ++k) {
        if (used[k] || std::find(kept[k].begin(), kept[k].end(), found[at]) == kept[k].end())
            continue;
        used[k] = true;
        if (match_kept(found, at + 1, kept, used))
            return true;
        // Undoing the choice matters: with found a, b and kept {a, b}, {a}, the first a takes the
        // first entry and b finds none, so a must move to the second.
        used[k] = false;
    }
    return false;
}

}  // namespace

std::string differences(const files& before, const files& after, const files& named,
                        const std::vector<kept_file>& kept)
{
    for (const auto& [name, bytes] : named) {
        auto found = after.find(name);
        if (found == after.end())
            return name + " is missing; it must hold \"" + shown(bytes) + "\"";
        if (found->second != bytes)
            return name + " holds \"" + shown(found->second) + "\", not \"" + shown(bytes) + "\"";
    }
    std::vector<std::string> found_kept;
    for (const auto& [name, bytes] : after) {
        if (named.count(name) != 0)
            continue;
        // A file that was there before and may stay must be in named, even when its name is a temp
        // name.
        if (!temp_name(name) || before.count(name) != 0)
            return name + " appeared, holding \"" + shown(bytes) + "\"";
        found_kept.push_back(bytes);
    }
    std::vector<bool> used(kept.size(), false);
    // Equal counts and one entry per file together mean that no expected file is left over.
    if (found_kept.size() == kept.size() && match_kept(found_kept, 0, kept, used))
        return "";
    std::string text = "the kept files hold";
    for (const std::string& bytes : found_kept)
        text += " \"" + shown(bytes) + "\"";
    text += "; the broken receptions brought";
    for (const kept_file& file : kept)
        text += " \"" + shown(file.front()) + "\"" + (file.size() > 1 ? " (or more)" : "");
    return text;
}

std::string shown(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        // The backslash is escaped too, so a shown \x always stands for an escaped byte.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace dir_state
