// The file system of a Windows host: plain files, their size, and the
// directory search through FindFirstFile. The text streams are shared with
// the POSIX host (text_files.cpp).
#include <string.h>
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/text_files.h"

namespace {

const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;

// Where the directory part of a pattern ends (after its last \, / or the
// drive's colon), or 0 when it has none.
size_t directory_length(const char* pattern)
{
    size_t end = 0;
    for (size_t i = 0; pattern[i] != '\0'; ++i)
        if (pattern[i] == '\\' || pattern[i] == '/' || pattern[i] == ':')
            end = i + 1;
    return end;
}

}  // namespace

// "N": not inherited, so that no command run from the console holds it.
const char* host_open_mode(int16_t mode)
{
    return mode == PLAT_READ ? "rbN" : mode == PLAT_APPEND ? "abN" : "wbN";
}

bool host_plain_file(const char* name)
{
    DWORD attributes = GetFileAttributesA(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & not_plain) == 0;
}

int32_t plat_file_size(const char* name)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (name == nullptr || !GetFileAttributesExA(name, GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & not_plain) != 0)
        return -1;
    if (data.nFileSizeHigh != 0 || data.nFileSizeLow > 0x7FFFFFFF)
        return 0x7FFFFFFF;
    return static_cast<int32_t>(data.nFileSizeLow);
}

// FindFirstFile narrows the search; the names it gives are matched again by
// the rule of every host, since it also matches their short 8.3 aliases.
int16_t plat_find_first(const char* pattern, char* name, int16_t size)
{
    text_found_clear();
    const char* base = pattern + directory_length(pattern);
    WIN32_FIND_DATAA found;
    HANDLE search =
        FindFirstFileExA(pattern, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const DWORD skipped = not_plain | FILE_ATTRIBUTE_HIDDEN;
            if ((found.dwFileAttributes & skipped) == 0 && found.cFileName[0] != '.' &&
                text_name_matches(base, found.cFileName))
                text_found_add(found.cFileName);
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    text_found_sort();
    return text_found_next(name, size);
}
