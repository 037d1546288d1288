// The checks on names a peer chooses, on each host's rules: a name korta
// accepts as a plain file of the working directory must be one by the
// host's own reading of it: never a file outside the directory, a device,
// a directory, or MCATMAC or the live log. The host's reading is POSIX's
// (the kernel's, on this host's file system, or with case ignored as on a
// case-folding one), or the DOS or Windows model of host_names.h. On DOS
// and Windows korta's name rule is the real one (dos_names.cpp,
// win32_names.cpp) and the directory's answers come from the model, as the
// system would give them.
//
// The name is checked as a peer's name (GTD, RTD) and, with bit 3, also as
// the name of a call line in a program the protocol A server sends: every
// file the server then opens must be one the host reads as a file of the
// directory (or as nothing it can open).
//
// Input: an options byte, then the name (up to its first NUL).
//   bits 0-1  the host: POSIX, POSIX with case ignored, DOS, Windows
//   bit 2     the log has a long name (korta-service.LOG; not on DOS)
//   bit 3     the name is also called from the program the server sends
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "frame/log_file.h"
#include "frame/report.h"
#include "frame/run_config.h"
#include "fuzz_support.h"
#include "host_names.h"
#include "platform/dos/dos_names.h"
#include "platform/platform.h"
#include "platform/win32/win32_names.h"
#include "protocol_a/frames.h"
#include "protocol_a/local_name.h"
#include "protocol_a/protocol_a.h"

namespace {

enum class host { posix, posix_folding, dos, win32 };

const size_t name_max = 120;
const char* const host_shown[] = {"POSIX", "POSIX (case ignored)", "DOS", "Windows"};

host current = host::posix;
host_names::directory model;
std::string log_base;

std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The directory of each run, on the disk and in the model. DOS holds 8.3
// names only; links and pipes are the POSIX host's.
void make_directory(bool long_log)
{
    const bool dos = current == host::dos;
    log_base = long_log && !dos ? "korta-service.LOG" : "korta.LOG";
    log_open(long_log && !dos ? "korta-service" : "korta");
    fuzz::write_file("MCATMAC", "@A:X*=X5.\n");
    fuzz::write_file("O1234.NC", "%\nO1234\nG01 X1. Y2.\nM30\n%\n");
    fuzz::write_file("P", "%\nO0001\nM30\n%\n");  // the program the server sends
    model.entries = {{"MCATMAC", host_names::entry_kind::file},
                     {log_base, host_names::entry_kind::file},
                     {"O1234.NC", host_names::entry_kind::file},
                     {"SUB", host_names::entry_kind::directory},
                     {"P", host_names::entry_kind::file}};
    model.kept_names = {"MCATMAC", log_base};
    mkdir("SUB", 0755);
    if (!dos) {
        fuzz::write_file("PROGRAM-LONG.NC", "%\nO0002\nM30\n%\n");
        fuzz::link_file("LINKED", "../secret.txt");
        model.entries.push_back({"PROGRAM-LONG.NC", host_names::entry_kind::file});
        model.entries.push_back({"LINKED", host_names::entry_kind::link});
    }
    if (current == host::posix || current == host::posix_folding)
        mkfifo("FIFO", 0644);
}

// What a name reaches by the POSIX kernel's reading, in the working
// directory; with folding, case is ignored as a case-folding file system
// ignores it (for the names korta keeps; the others are the disk's).
host_names::reaches posix_reaches(const std::string& name, bool folding)
{
    using host_names::reaches;
    if (name.empty())
        return reaches::nothing;
    if (name.find('/') != std::string::npos || name == "..")
        return reaches::outside;
    if (name == ".")
        return reaches::special;
    for (const std::string& kept : model.kept_names)
        if (name == kept || (folding && upper(name) == upper(kept)))
            return reaches::protected_file;
    struct stat st;
    if (lstat(name.c_str(), &st) != 0)
        return errno == ENOENT ? reaches::new_file : reaches::nothing;
    if (S_ISLNK(st.st_mode))
        return reaches::outside;
    if (S_ISDIR(st.st_mode))
        return reaches::special;
    if (!S_ISREG(st.st_mode))
        return reaches::device;
    for (const std::string& kept : model.kept_names) {
        struct stat kept_st;
        if (stat(kept.c_str(), &kept_st) == 0 && kept_st.st_ino == st.st_ino &&
            kept_st.st_dev == st.st_dev)
            return reaches::protected_file;
    }
    return reaches::file;
}

host_names::reaches host_reaches(const std::string& name)
{
    switch (current) {
    case host::posix:
        return posix_reaches(name, false);
    case host::posix_folding:
        return posix_reaches(name, true);
    case host::dos:
        return host_names::dos_reaches(model, name);
    case host::win32:
        return host_names::win32_reaches(model, name);
    }
    return host_names::reaches::nothing;
}

// plat_name_kind of the DOS and Windows hosts: the name rule, then the
// directory as the host's plat_name_kind asks it.
int16_t dos_name_kind(const char* name)
{
    int16_t by_name = dos_name_rule(name);
    if (by_name != PLAT_NAME_NONE)
        return by_name;
    int attribute = host_names::dos_find_first_attribute(model, name);
    return attribute < 0 ? PLAT_NAME_NONE : dos_found_kind(static_cast<uint8_t>(attribute));
}

int16_t win32_name_kind(const char* name)
{
    const long directory = 0x10, device = 0x40, reparse_point = 0x400;
    int16_t by_name = win32_name_rule(name);
    if (by_name != PLAT_NAME_NONE)
        return by_name;
    bool invalid_name = false;
    long attributes = host_names::win32_attributes(model, name, &invalid_name);
    if (attributes < 0)
        return invalid_name ? PLAT_NAME_INVALID : PLAT_NAME_NONE;
    if ((attributes & reparse_point) != 0)
        return PLAT_NAME_LINK;
    if ((attributes & (directory | device)) != 0)
        return PLAT_NAME_DEVICE;
    const std::string long_name = host_names::win32_long_name(model, name);
    const char* base = name + win32_directory_length(name);
    return !long_name.empty() && upper(long_name) != upper(base) ? PLAT_NAME_INVALID
                                                                 : PLAT_NAME_FILE;
}

[[noreturn]] void refused_by_host(const char* how, const std::string& name,
                                  host_names::reaches what)
{
    fprintf(stderr, "%s \"", how);
    for (unsigned char c : name)
        fprintf(stderr, c >= 0x20 && c < 0x7F && c != '\\' ? "%c" : "\\x%02X", c);
    fprintf(stderr, "\", which %s reads as %s\n", host_shown[static_cast<int>(current)],
            host_names::shown(what));
    abort();
}

// A file korta opens for the server must not be a device or lie outside
// the directory by the host's reading (MCATMAC is korta's own to read).
bool opened_as_file_of_directory(const char* name)
{
    host_names::reaches what = host_reaches(name);
    if (what == host_names::reaches::device || what == host_names::reaches::outside)
        refused_by_host("the server opened", name, what);
    return true;
}

// The protocol A server sends P, whose call line names name.
void serve_call(const std::string& name)
{
    fuzz::write_file("P", "%\nO0001\n(C " + name + ")\nM30\n%\n");
    std::vector<std::string> replies = {std::string("00GTDP\x03", 7)};
    fuzz::stamp_checks(replies);
    run_config.a_server = 1;
    run_config.transfer_mode = MODE_SERVER;
    run_config.expand_subprograms = 1;
    fuzz::confine_opens(true);
    if (current == host::dos || current == host::win32)
        fuzz::read_names_as(opened_as_file_of_directory);
    fuzz::feed_line(std::move(replies), true, 1 << 16);
    fuzz::run_transfer(protocol_a_server);
}

}  // namespace

// plat_name_kind, wrapped for this target: the DOS and Windows hosts'
// (the core's calls reach it; posix_files.cpp's own is __real_).
int16_t host_name_kind(const char* name) asm("__real__Z14plat_name_kindPKc");
int16_t chosen_name_kind(const char* name) asm("__wrap__Z14plat_name_kindPKc");

int16_t chosen_name_kind(const char* name)
{
    switch (current) {
    case host::dos:
        return dos_name_kind(name);
    case host::win32:
        return win32_name_kind(name);
    default:
        return host_name_kind(name);
    }
}

// plat_name_base, wrapped the same way: DOS and Windows read a drive and
// backslashes in a name.
const char* host_name_base(const char* name) asm("__real__Z14plat_name_basePKc");
const char* chosen_name_base(const char* name) asm("__wrap__Z14plat_name_basePKc");

const char* chosen_name_base(const char* name)
{
    switch (current) {
    case host::dos:
        return dos_name_base(name);
    case host::win32:
        return name + win32_directory_length(name);
    default:
        return host_name_base(name);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t options = data[0];
    std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
    name = name.substr(0, strnlen(name.c_str(), name_max));
    current = static_cast<host>(options & 0x03);

    fuzz::start_run(50);
    make_directory((options & 0x04) != 0);
    if (local_name_ok(name.c_str()) != 0) {
        host_names::reaches what = host_reaches(name);
        if (what != host_names::reaches::new_file && what != host_names::reaches::file &&
            what != host_names::reaches::nothing)
            refused_by_host("a peer's name was accepted:", name, what);
    }
    if ((options & 0x08) != 0)
        serve_call(name);
    log_close();
    fuzz::end_run();
    current = host::posix;
    return 0;
}
