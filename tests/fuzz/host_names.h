// How DOS and Windows read a file name, written from the systems' own
// rules and not from korta's: what a name opened in the working directory
// would reach there. The name targets check korta's name checks against
// these readings, and answer korta's questions to the directory (find
// first, GetFileAttributes, GetLongPathName) from them, as the system
// would.
//
// Windows: the last part of a name loses its trailing dots and spaces; a
// ":" after it starts a stream of the file before it; the DOS device names
// (CON, PRN, AUX, NUL, COM1-9 and LPT1-9, and COM and LPT with the
// superscript digits 1 to 3, in the ANSI code page or in UTF-8) stand for
// their devices in every directory, whatever follows a "." or a ":", and
// with spaces before it; CONIN$ and CONOUT$ alone are the console; a long
// name also answers to its short 8.3 alias; case is ignored. A drive letter
// other than the working directory's (C:) reaches that drive's own current
// directory.
//
// DOS: names are upper-cased and cut to 8 characters and 3 of extension;
// the device names (the standard ones and those of the device drivers a
// machine loads, such as EMMXXXX0) stand for their devices in every
// directory, whatever the extension.
#pragma once

#include <string>
#include <vector>

namespace host_names {

// What a name opened in the working directory reaches.
enum class reaches {
    new_file,        // nothing yet: a new file of the directory
    file,            // an ordinary file of the directory
    protected_file,  // MCATMAC or the log, existing or not
    device,          // a device
    special,         // a directory (the working directory itself included)
    outside,         // a file outside the directory, or through a link
    nothing          // a name the system refuses to open or create
};

const char* shown(reaches what);

enum class entry_kind { file, directory, link };

struct entry {
    std::string name;
    entry_kind kind;
};

// The working directory as a model holds it: its entries and the names
// korta keeps for itself there.
struct directory {
    std::vector<entry> entries;
    std::vector<std::string> kept_names;  // MCATMAC and the log
};

reaches win32_reaches(const directory& dir, const std::string& name);
reaches dos_reaches(const directory& dir, const std::string& name);

// The short 8.3 alias Windows gives name among the other names of dir, or
// "" when the name is a valid 8.3 name itself.
std::string win32_alias(const directory& dir, const std::string& name);

// The answers of the systems' directory calls, from the same readings.
// DOS find first (4Eh) with the hidden, system and directory entries: the
// attribute byte of what it finds, or -1 when it finds nothing.
int dos_find_first_attribute(const directory& dir, const std::string& name);

// Windows GetFileAttributesA: the attributes (FILE_ATTRIBUTE_ARCHIVE for a
// device, as Windows answers), or -1 with *invalid_name set when the name
// cannot be a name, clear when there is no such entry.
long win32_attributes(const directory& dir, const std::string& name, bool* invalid_name);

// Windows GetLongPathNameA of a name without a directory part: the long
// name of the entry it reaches, or "" when the call fails.
std::string win32_long_name(const directory& dir, const std::string& name);

}  // namespace host_names
