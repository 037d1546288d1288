// The file system of a Windows host: plain files, their size, the
// directory search through FindFirstFile, and files put in place. The text
// streams are shared with the POSIX host (text_files.cpp). Names are judged
// as Windows itself reads them, so that no spelling reaches a file that the
// plain name would not.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/text_files.h"
#include "platform/win32/win32_names.h"

namespace {

const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;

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
    const char* base = pattern + win32_directory_length(pattern);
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

// ---- files put in place -------------------------------------------------

namespace {

// The directory part of a name (up to its last \, / or the drive's colon).
std::string directory_of(const char* name)
{
    return std::string(name, win32_directory_length(name));
}

}  // namespace

const char* plat_name_base(const char* name)
{
    return name + win32_directory_length(name);
}

namespace {

// A short 8.3 alias (MCATMA~1) names the file whose long name differs.
bool short_alias(const char* name)
{
    char long_name[MAX_PATH];
    DWORD len = GetLongPathNameA(name, long_name, sizeof long_name);
    return len > 0 && len < sizeof long_name &&
           _stricmp(plat_name_base(long_name), plat_name_base(name)) != 0;
}

}  // namespace

// A reparse point (a symbolic link or a junction) counts as a link,
// wherever it points; a name Windows cannot hold, or would read as
// another, is invalid.
int16_t plat_name_kind(const char* name)
{
    int16_t by_name = win32_name_rule(name);
    if (by_name != PLAT_NAME_NONE)
        return by_name;
    DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return PLAT_NAME_NONE;
        if (error == ERROR_INVALID_NAME || error == ERROR_FILENAME_EXCED_RANGE ||
            error == ERROR_BAD_PATHNAME)
            return PLAT_NAME_INVALID;
        return PLAT_NAME_DEVICE;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return PLAT_NAME_LINK;
    if ((attributes & not_plain) != 0)
        return PLAT_NAME_DEVICE;
    return short_alias(name) ? PLAT_NAME_INVALID : PLAT_NAME_FILE;
}

namespace {

// A stream over an open handle, or nullptr (the handle closed then).
FILE* stream_of_handle(HANDLE file, int flags, const char* mode)
{
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags | _O_BINARY);
    FILE* fp = fd < 0 ? nullptr : _fdopen(fd, mode);
    if (fp == nullptr) {
        if (fd >= 0)
            _close(fd);
        else
            CloseHandle(file);
    }
    return fp;
}

// Opens the entry itself, a link not followed, and keeps it only when it
// is an ordinary file; *links gets its count of names.
HANDLE open_plain_entry(const char* name, DWORD access, DWORD disposition, DWORD* links)
{
    HANDLE file = CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              disposition, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return file;
    BY_HANDLE_FILE_INFORMATION info;
    const DWORD refused = not_plain | FILE_ATTRIBUTE_REPARSE_POINT;
    if (GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & refused) == 0 &&
        GetFileType(file) == FILE_TYPE_DISK) {
        *links = info.nNumberOfLinks;
        return file;
    }
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

FILE* host_open_plain(const char* name, int16_t mode)
{
    int16_t kind = plat_name_kind(name);
    if (kind != PLAT_NAME_FILE && (kind != PLAT_NAME_NONE || mode == PLAT_READ))
        return nullptr;
    DWORD links = 0;
    if (mode == PLAT_READ) {
        HANDLE file = open_plain_entry(name, GENERIC_READ, OPEN_EXISTING, &links);
        return file == INVALID_HANDLE_VALUE ? nullptr : stream_of_handle(file, _O_RDONLY, "rb");
    }
    const bool append = mode == PLAT_APPEND;
    HANDLE file =
        open_plain_entry(name, append ? FILE_APPEND_DATA : GENERIC_WRITE, OPEN_ALWAYS, &links);
    if (file != INVALID_HANDLE_VALUE && links > 1) {
        // A file with other names keeps its data: appending is refused, and
        // writing gives this name a new file.
        CloseHandle(file);
        file = append || !DeleteFileA(name)
                   ? INVALID_HANDLE_VALUE
                   : open_plain_entry(name, GENERIC_WRITE, CREATE_NEW, &links);
    }
    if (file != INVALID_HANDLE_VALUE && !append && !SetEndOfFile(file)) {
        CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    return append ? stream_of_handle(file, _O_WRONLY | _O_APPEND, "ab")
                  : stream_of_handle(file, _O_WRONLY, "wb");
}

// ---- files put in place -------------------------------------------------

namespace {

// The reception's directory (as its target names it) and its new file.
struct reception_place {
    std::string dir;
    std::string temp;  // the new file's path, empty when none
};

reception_place place;

// CREATE_NEW never opens an entry that was there before; the handle is not
// inherited by a command run from the console.
FILE* create_new_file(const char* base, void* context, bool* taken)
{
    const std::string path = *static_cast<const std::string*>(context) + base;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        *taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return nullptr;
    }
    FILE* fp = stream_of_handle(file, _O_WRONLY, "wb");
    if (fp == nullptr)
        DeleteFileA(path.c_str());
    return fp;
}

}  // namespace

// The moves name the directory as the target named it; a link put under a
// name is replaced as an entry, never written through.
int16_t plat_beside_create(const char* target, int16_t replace, char* name, int16_t size)
{
    plat_beside_end();
    int16_t kind = plat_name_kind(target);
    if (plat_name_base(target)[0] == '\0' ||
        (replace != 0 && (kind == PLAT_NAME_LINK || kind == PLAT_NAME_DEVICE)))
        return -1;
    place.dir = directory_of(target);
    int16_t handle = text_create_numbered(place.dir.c_str(), name, size, create_new_file, &place.dir);
    if (handle >= 0)
        place.temp = name;
    return handle;
}

int16_t plat_file_commit(int16_t handle)
{
    FILE* fp = text_stream_file(handle);
    if (fp == nullptr || fflush(fp) != 0 || ferror(fp) != 0)
        return -1;
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(fp)));
    return FlushFileBuffers(file) ? 0 : -1;
}

// MOVEFILE_WRITE_THROUGH returns once the move is on the disk; without
// MOVEFILE_REPLACE_EXISTING the move fails when the name exists.
int16_t plat_beside_place(const char* base, int16_t new_only, char* old, int16_t size)
{
    if (size > 0)
        old[0] = '\0';
    if (place.temp.empty())
        return PLAT_NOT_PLACED;
    const std::string to = place.dir + base;
    DWORD flags = MOVEFILE_WRITE_THROUGH | (new_only != 0 ? 0 : MOVEFILE_REPLACE_EXISTING);
    return MoveFileExA(place.temp.c_str(), to.c_str(), flags) ? PLAT_PLACED : PLAT_NOT_PLACED;
}

int16_t plat_beside_remove(void)
{
    return !place.temp.empty() && DeleteFileA(place.temp.c_str()) ? 0 : -1;
}

void plat_beside_end(void)
{
    place.dir.clear();
    place.temp.clear();
}

namespace {

// Takes a handle opened by CreateFile as a text stream. Returns the text
// handle, or -1 with the file handle closed.
int16_t adopt_handle(HANDLE file, int flags, const char* mode)
{
    FILE* fp = stream_of_handle(file, flags, mode);
    if (fp == nullptr)
        return -1;
    int16_t handle = text_stream_adopt(fp);
    if (handle < 0)
        fclose(fp);
    return handle;
}

// A new KORTAnnn.SNP in dir (ending in its separator, or empty), deleted
// by the system when its last handle closes, the process's end included.
HANDLE scratch_in(const std::string& dir)
{
    for (int n = 0; n < 1000; ++n) {
        char base[16];
        snprintf(base, sizeof base, "KORTA%03d.SNP", n);
        HANDLE file =
            CreateFileA((dir + base).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            return file;
        DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            break;
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

// FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then refused;
// without FILE_FLAG_BACKUP_SEMANTICS a directory does not open at all.
int16_t plat_file_open_local(const char* name)
{
    if (name == nullptr || name[0] == '\0' || strpbrk(name, "/\\") != nullptr)
        return -1;
    HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    BY_HANDLE_FILE_INFORMATION info;
    const DWORD refused = not_plain | FILE_ATTRIBUTE_REPARSE_POINT;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & refused) != 0) {
        CloseHandle(file);
        return -1;
    }
    return adopt_handle(file, _O_RDONLY, "rb");
}

int16_t plat_file_scratch(void)
{
    HANDLE file = scratch_in("");
    if (file == INVALID_HANDLE_VALUE) {
        char temp[MAX_PATH + 1];
        DWORD len = GetTempPathA(sizeof temp, temp);
        if (len == 0 || len >= sizeof temp)
            return -1;
        file = scratch_in(temp);
    }
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    return adopt_handle(file, _O_RDWR, "w+b");
}
