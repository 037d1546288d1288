// Helpers of the protocol A end-to-end tests: sample programs, ncsim's
// PROTOCOL-A roles with their directories, and its summary lines.
#pragma once

#include <sys/stat.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace pa_e2e {

// A bundled sample program (tests/data/camotics).
inline std::string sample(const std::string& name)
{
    std::string here = __FILE__;
    return e2e::read_file(here.substr(0, here.rfind('/')) + "/../data/camotics/" + name);
}

// A program of the bundled Shift JIS set (tests/data/sjis).
inline std::string sjis_sample(const std::string& name)
{
    std::string here = __FILE__;
    return e2e::read_file(here.substr(0, here.rfind('/')) + "/../data/sjis/" + name);
}

// What a peer stores of text sent in DAT frames: each byte without an ISO
// code (bit 7 set), ETX and DEL arrive as a space, the rest as they are.
inline std::string as_stored(const std::string& text)
{
    std::string out;
    for (unsigned char c : text)
        out += c >= 0x80 || c == 0x03 || c == 0x7F ? ' ' : static_cast<char>(c);
    return out;
}

// A small program of its own for each number.
inline std::string small_program(int n)
{
    std::string text = "%\nO000" + std::to_string(n) + "\n";
    for (int i = 0; i < 20 * n; ++i)
        text += "G01 X" + std::to_string(i) + ". Y" + std::to_string(n) + ".\n";
    return text + "M30\n%\n";
}

inline std::string with_crlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

inline std::string without_cr(std::string text)
{
    std::erase(text, '\r');
    return text;
}

// Counts the words of a blank-separated list equal to word.
inline int count_of(const std::string& list, const std::string& word)
{
    std::istringstream in(list);
    int n = 0;
    for (std::string w; in >> w;)
        n += w == word;
    return n;
}

// korta's work directory with ncsim's two inside it: nc_in (what ncsim
// stores) and nc_out (what it serves).
struct dirs {
    e2e::work_dir work;
    std::string store() const { return work.path() + "/nc_in"; }
    std::string serve() const { return work.path() + "/nc_out"; }
    dirs()
    {
        mkdir(store().c_str(), 0755);
        mkdir(serve().c_str(), 0755);
    }
    void serve_file(const std::string& name, const std::string& bytes) const
    {
        work.write("nc_out/" + name, bytes);
    }
    std::string stored(const std::string& name) const { return e2e::read_file(store() + "/" + name); }
};

// Starts ncsim in a PROTOCOL-A role at 38400 bps 8N2 with the directories.
inline bool start_sim(e2e::ncsim& sim, const dirs& d, const std::string& role,
                      std::vector<std::string> extra)
{
    std::vector<std::string> args = {"--role", role, "--speed", "38400", "--format", "8N2",
                                     "--flow", "none", "--buffer", "16384",
                                     "--store-dir", d.store(), "--serve-dir", d.serve()};
    args.insert(args.end(), extra.begin(), extra.end());
    return sim.start(args);
}

}  // namespace pa_e2e
