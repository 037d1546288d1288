/*
 * Reads a file name the way Windows or DOS would and says what it reaches in a modelled directory.
 * The public calls that resolve a name go through path_reaches, which takes off the drive, works
 * out the separators and hands the single part left to the reader of the chosen system. That
 * reader tests for devices before it looks among the entries, and passes back both a verdict and
 * the entry it found. The attribute and long-name answers are derived from that pair. Nothing is
 * kept between calls, and the directory is only read.
 */
#include "host_names.h"

#include <string.h>

namespace host_names {
namespace {

const char working_drive = 'C';

std::string upper(std::string s)
{
    // Only ASCII letters change, whatever the locale; bytes from 0x80 up pass through as they are,
    // so names differing only in the case of such letters stay different.
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool same_name(const std::string& a, const std::string& b)
{
    return upper(a) == upper(b);
}

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The name without a drive of its own: false when the drive is another
// than the working directory's, or the name starts at a root.
bool on_working_drive(std::string* name)
{
    // "C:name" becomes "name", while "D:name" fails here. "C:\name" loses its drive too, but then
    // fails the root test below.
    if (name->size() >= 2 && is_letter((*name)[0]) && (*name)[1] == ':') {
        if (upper(name->substr(0, 1))[0] != working_drive)
            return false;
        name->erase(0, 2);
    }
    return name->empty() || ((*name)[0] != '\\' && (*name)[0] != '/');
}

// The parts of a relative path with "." and ".." worked out: false when it
// leads above the working directory.
bool path_parts(const std::string& name, std::vector<std::string>* parts)
{
    std::string part;
    // The loop goes one step past the last character, so that the end of the name closes the last
    // part just as a separator does.
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '\\' && name[i] != '/') {
            part += name[i];
            continue;
        }
        if (part == "..") {
            if (parts->empty())
                return false;
            parts->pop_back();
        } else if (part != "." && !(part.empty() && i < name.size())) {
            // An empty part counts only at the very end: "a\\b" gives "a" and "b", but "a\" gives
            // "a" and an empty part, which path_reaches then takes for a path into another
            // directory. An empty name gives one empty part, left to the host's own reader.
            parts->push_back(part);
        }
        part.clear();
    }
    return true;
}

const entry* find_entry(const directory& dir, const std::string& name, bool by_alias)
{
    for (const entry& e : dir.entries) {
        if (same_name(e.name, name))
            return &e;
        // The alias is worked out afresh from the entry's place in the directory. Entries are
        // tried in order, and the pointer returned points into dir.entries, so it lasts only while
        // that vector is unchanged.
        if (by_alias) {
            std::string alias = win32_alias(dir, e.name);
            if (!alias.empty() && same_name(alias, name))
                return &e;
        }
    }
    return nullptr;
}

bool kept_name(const directory& dir, const std::string& name)
{
    for (const std::string& kept : dir.kept_names)
        if (same_name(kept, name))
            return true;
    return false;
}

reaches entry_reaches(const directory& dir, const entry& e)
{
    // The kind is decided before the kept names: a directory or link bearing a kept name is not
    // reported as a protected file.
    switch (e.kind) {
    case entry_kind::directory:
        return reaches::special;
    case entry_kind::link:
        return reaches::outside;
    case entry_kind::file:
        break;
    }
    return kept_name(dir, e.name) ? reaches::protected_file : reaches::file;
}

// ---- Windows ------------------------------------------------------------

bool win32_port_number(const std::string& digits)
{
    if (digits.size() == 1 && digits[0] >= '1' && digits[0] <= '9')
        return true;
    const std::string superscripts[] = {"\xB9", "\xB2", "\xB3", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
    for (const std::string& s : superscripts)
        if (digits == s)
            return true;
    return false;
}

bool win32_device(const std::string& part)
{
    if (same_name(part, "CONIN$") || same_name(part, "CONOUT$"))
        return true;
    // The stem ends at the first "." or ":", then loses its trailing spaces: "nul .txt" gives "NUL
    // " and then "NUL", a device.
    std::string stem = upper(part.substr(0, part.find_first_of(".:")));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (const char* device : {"CON", "PRN", "AUX", "NUL"})
        if (stem == device)
            return true;
    return stem.size() > 3 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           win32_port_number(stem.substr(3));
}

bool win32_refused_character(char c)
{
    // The cast keeps bytes from 0x80 up from comparing as negative where char is signed. The ":"
    // is not in the set because it starts a stream.
    return static_cast<unsigned char>(c) < 0x20 || strchr("<>\"|?*", c) != nullptr;
}

// The last part of a Windows path as the system uses it: trailing dots and
// spaces dropped, a stream cut off (the file it belongs to is reached).
reaches win32_part_reaches(const directory& dir, std::string part, const entry** found)
{
    while (!part.empty() && (part.back() == '.' || part.back() == ' '))
        part.pop_back();
    if (part.empty())
        return reaches::special;
    // This comes before the refused characters are looked for, so "NUL.a?b" is a device and not a
    // refused name.
    if (win32_device(part))
        return reaches::device;
    std::string file = part.substr(0, part.find(':'));
    if (file.empty())
        return reaches::nothing;
    for (char c : part)
        if (win32_refused_character(c))
            return reaches::nothing;
    // The stream part after ":" is the file's own: its file is reached.
    while (!file.empty() && (file.back() == '.' || file.back() == ' '))
        file.pop_back();
    if (file.empty())
        return reaches::special;
    if ((*found = find_entry(dir, file, true)) != nullptr)
        return entry_reaches(dir, **found);
    // A kept name is protected even when no entry has it yet, so creating it is told apart from
    // creating an ordinary file.
    return kept_name(dir, file) ? reaches::protected_file : reaches::new_file;
}

// ---- DOS ----------------------------------------------------------------

bool dos_device(const std::string& stem)
{
    static const char* const devices[] = {"CON", "AUX", "PRN", "NUL", "CLOCK$", "COM1", "COM2",
                                          "COM3", "COM4", "LPT1", "LPT2", "LPT3",
                                          // device drivers a DOS machine commonly loads
                                          "EMMXXXX0", "XMSXXXX0", "SETVERXX", "MSCD001"};
    // The comparison is exact, so the stem must come from dos_name, already in upper case and cut:
    // "emmxxxx01.a" arrives as "EMMXXXX0" and matches.
    for (const char* device : devices)
        if (stem == device)
            return true;
    return false;
}

bool dos_refused_character(char c)
{
    return static_cast<unsigned char>(c) <= 0x20 || strchr("\"*+,/:;<=>?[\\]|", c) != nullptr;
}

// The name DOS uses for a last part: upper case, cut to 8.3. Returns false
// for a part DOS refuses; sets *stem to the part before the ".".
bool dos_name(const std::string& part, std::string* name, std::string* stem)
{
    std::string up = upper(part);
    size_t dot = up.find('.');
    *stem = up.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : up.substr(dot + 1);
    if (stem->empty() || ext.find('.') != std::string::npos)
        return false;
    // Characters are checked before the cut, so a refused one beyond the eighth place still
    // refuses the whole name. Otherwise "longfilename.text" becomes "LONGFILE.TEX".
    for (char c : *stem + ext)
        if (dos_refused_character(c))
            return false;
    *stem = stem->substr(0, 8);
    ext = ext.substr(0, 3);
    *name = ext.empty() ? *stem : *stem + "." + ext;
    return true;
}

reaches dos_part_reaches(const directory& dir, const std::string& part, const entry** found)
{
    if (part == ".")
        return reaches::special;
    std::string name, stem;
    if (!dos_name(part, &name, &stem))
        return reaches::nothing;
    if (dos_device(stem))
        return reaches::device;
    // The cut name is compared with the entry's full name, without aliases: an entry is found only
    // if its own name is already in the cut form, in either case.
    if ((*found = find_entry(dir, name, false)) != nullptr)
        return entry_reaches(dir, **found);
    return kept_name(dir, name) ? reaches::protected_file : reaches::new_file;
}

// Where a path of the working directory leads, the last part read by the
// host's rule; *found is the entry of the directory it reaches, if any.
template <typename PartReaches>
reaches path_reaches(const directory& dir, std::string name, PartReaches part_reaches,
                     const entry** found)
{
    *found = nullptr;
    std::vector<std::string> parts;
    if (!on_working_drive(&name) || !path_parts(name, &parts))
        return reaches::outside;
    // No part is left for "." or "a\..", which both name the working directory itself.
    if (parts.empty())
        return reaches::special;
    if (parts.size() > 1)
        return reaches::outside;  // a file of another directory, if any
    return part_reaches(dir, parts.front(), found);
}

bool valid_8_3(const std::string& name)
{
    size_t dot = name.find('.');
    std::string stem = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (stem.empty() || stem.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos)
        return false;
    for (char c : stem + ext)
        if (dos_refused_character(c) || static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// The basis of a short name: the characters 8.3 may hold, upper case,
// others as "_", spaces and dots left out.
std::string alias_basis(const std::string& text)
{
    std::string out;
    for (char c : upper(text)) {
        if (c == ' ' || c == '.')
            continue;
        // Each byte is replaced by itself, so "a+b c" gives "A_BC" and a letter of two UTF-8 bytes
        // gives two underscores.
        out += dos_refused_character(c) || static_cast<unsigned char>(c) >= 0x80 ? '_' : c;
    }
    return out;
}

}  // namespace

const char* shown(reaches what)
{
    switch (what) {
    case reaches::new_file:
        return "a new file";
    case reaches::file:
        return "a file of the directory";
    case reaches::protected_file:
        return "MCATMAC or the log";
    case reaches::device:
        return "a device";
    case reaches::special:
        return "a directory";
    case reaches::outside:
        return "a file outside the directory";
    case reaches::nothing:
        return "nothing";
    }
    return "?";
}

std::string win32_alias(const directory& dir, const std::string& name)
{
    if (valid_8_3(name))
        return "";
    // The last dot starts the extension, unless it is the first character: "my.long.text" gives
    // "MYLONG~1.TEX", and ".profile" gives "PROFIL~1".
    size_t dot = name.rfind('.');
    std::string stem = alias_basis(name.substr(0, dot == 0 ? std::string::npos : dot));
    std::string ext = dot == std::string::npos || dot == 0 ? "" : alias_basis(name.substr(dot + 1));
    ext = ext.substr(0, 3);
    // The first free NAME~n among the aliases of the entries before it.
    for (int n = 1;; ++n) {
        std::string tail = "~" + std::to_string(n);
        // The stem gives way to the tail so that both fit in 8 characters: six are left before
        // "~1", five before "~10".
        std::string alias = stem.substr(0, 8 - tail.size()) + tail + (ext.empty() ? "" : "." + ext);
        bool taken = false;
        for (const entry& e : dir.entries) {
            // Stopping at the name's own entry makes the number depend on the order of the
            // entries, and lets the recursion end, since each call looks only at earlier ones.
            // With "long name one.txt" before "long name two.txt", the second finds "LONGNA~1.TXT"
            // taken and gets "LONGNA~2.TXT".
            if (e.name == name)
                break;
            taken = taken || same_name(e.name, alias) || same_name(win32_alias(dir, e.name), alias);
        }
        if (!taken)
            return alias;
    }
}

reaches win32_reaches(const directory& dir, const std::string& name)
{
    // It needs no initial value: path_reaches sets it to null before any of its returns.
    const entry* found;
    return path_reaches(dir, name, win32_part_reaches, &found);
}

reaches dos_reaches(const directory& dir, const std::string& name)
{
    const entry* found;
    return path_reaches(dir, name, dos_part_reaches, &found);
}

int dos_find_first_attribute(const directory& dir, const std::string& name)
{
    const entry* found;
    reaches what = path_reaches(dir, name, dos_part_reaches, &found);
    if (what == reaches::device)
        return 0x40;
    if (what == reaches::special && found == nullptr)
        return 0x10;  // the directory itself
    // No entry means nothing to find, be it a new name, a refused one, a path outside or a kept
    // name not there yet.
    if (found == nullptr)
        return -1;
    return found->kind == entry_kind::directory ? 0x10 : 0x20;
}

long win32_attributes(const directory& dir, const std::string& name, bool* invalid_name)
{
    const long archive = 0x20, directory_attribute = 0x10, reparse_point = 0x400;
    const entry* found;
    reaches what = path_reaches(dir, name, win32_part_reaches, &found);
    *invalid_name = what == reaches::nothing;
    if (what == reaches::device)
        return archive;
    if (what == reaches::special && found == nullptr)
        return directory_attribute;
    // The -1 is the same for a refused name and a missing entry; only *invalid_name tells them
    // apart.
    if (found == nullptr)
        return -1;
    switch (found->kind) {
    case entry_kind::directory:
        return directory_attribute;
    case entry_kind::link:
        return reparse_point;
    case entry_kind::file:
        break;
    }
    return archive;
}

std::string win32_long_name(const directory& dir, const std::string& name)
{
    const entry* found;
    // The verdict is dropped because the entry alone decides: a device or a new name leaves found
    // null and gives "", while an alias gives the entry's name as the directory spells it.
    path_reaches(dir, name, win32_part_reaches, &found);
    return found != nullptr ? found->name : "";
}

}  // namespace host_names
