// The file system of a POSIX host: plain files, their size, and the
// directory search. The text streams are shared with the Windows host
// (text_files.cpp).
#include "platform/platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/text_files.h"

namespace {

// Where a file put in place under name lands: the file a link named name
// points to, else name itself.
std::string landing_path(const char* name)
{
    struct stat st;
    if (lstat(name, &st) != 0 || !S_ISLNK(st.st_mode))
        return name;
    char* real = realpath(name, nullptr);
    if (real == nullptr)
        return name;
    std::string path = real;
    free(real);
    return path;
}

}  // namespace

// "e": close-on-exec, so that no command run from the console holds it.
const char* host_open_mode(int16_t mode)
{
    return mode == PLAT_READ ? "rbe" : mode == PLAT_APPEND ? "abe" : "wbe";
}

bool host_plain_file(const char* name)
{
    struct stat st;
    return stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

int32_t plat_file_size(const char* name)
{
    struct stat st;
    if (name == nullptr || stat(name, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return st.st_size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(st.st_size);
}

int16_t plat_find_first(const char* pattern, char* name, int16_t size)
{
    text_found_clear();
    std::string dir = ".";
    const char* base = pattern;
    if (const char* slash = strrchr(pattern, '/')) {
        dir.assign(pattern, slash - pattern);
        if (dir.empty())
            dir = "/";
        base = slash + 1;
    }
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.' || !text_name_matches(base, e->d_name))
                continue;
            if (host_plain_file((dir + "/" + e->d_name).c_str()))
                text_found_add(e->d_name);
        }
        closedir(d);
    }
    text_found_sort();
    return text_found_next(name, size);
}

// Links are looked at with lstat, never followed: a link in the working
// directory is refused as a peer's file whatever it points to.
int16_t plat_name_kind(const char* name)
{
    struct stat st;
    if (lstat(name, &st) != 0)
        return errno == ENAMETOOLONG ? PLAT_NAME_INVALID
               : errno == ENOENT     ? PLAT_NAME_NONE
                                     : PLAT_NAME_DEVICE;
    if (S_ISLNK(st.st_mode))
        return PLAT_NAME_LINK;
    return S_ISREG(st.st_mode) ? PLAT_NAME_FILE : PLAT_NAME_DEVICE;
}

namespace {

// The new file is created with O_EXCL and O_NOFOLLOW, so that it is never
// an entry that was there before, nor written through a link. It takes the
// permissions of the file it is to replace (context: its mode, or nullptr).
FILE* create_new_file(const char* path, void* context, bool* taken)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        *taken = errno == EEXIST;
        return nullptr;
    }
    if (context != nullptr)
        fchmod(fd, *static_cast<mode_t*>(context) & 07777);
    FILE* fp = fdopen(fd, "wb");
    if (fp == nullptr) {
        close(fd);
        unlink(path);
    }
    return fp;
}

}  // namespace

int16_t plat_file_create_beside(const char* target, char* name, int16_t size)
{
    const std::string landing = landing_path(target);
    const size_t slash = landing.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : landing.substr(0, slash + 1);
    struct stat target_st;
    const bool replacing = stat(landing.c_str(), &target_st) == 0 && S_ISREG(target_st.st_mode);
    mode_t mode = target_st.st_mode;
    return text_create_numbered(dir.c_str(), name, size, create_new_file,
                                replacing ? &mode : nullptr);
}

int16_t plat_file_commit(int16_t handle)
{
    FILE* fp = text_stream_file(handle);
    if (fp == nullptr || fflush(fp) != 0 || ferror(fp) != 0)
        return -1;
    return fsync(fileno(fp)) == 0 ? 0 : -1;
}

int16_t plat_file_replace(const char* from, const char* to)
{
    return rename(from, landing_path(to).c_str()) == 0 ? 0 : -1;
}

// A hard link fails when the new name exists, where a rename would replace
// it; a file system without hard links falls back to a look and a rename.
int16_t plat_file_rename_new(const char* from, const char* to)
{
    if (link(from, to) == 0)
        return unlink(from) == 0 ? 0 : -1;
    if (errno == EEXIST)
        return -1;
    struct stat st;
    if (lstat(to, &st) == 0 || errno != ENOENT)
        return -1;
    return rename(from, to) == 0 ? 0 : -1;
}

int16_t plat_file_remove(const char* name)
{
    return unlink(name) == 0 ? 0 : -1;
}

// O_NONBLOCK: opening a pipe must not wait for a writer; the fstat then
// refuses it. O_NOFOLLOW refuses a link in the name's only component.
int16_t plat_file_open_local(const char* name)
{
    if (name == nullptr || name[0] == '\0' || strchr(name, '/') != nullptr ||
        strchr(name, '\\') != nullptr)
        return -1;
    int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    FILE* fp = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fcntl(fd, F_SETFL, 0) == 0)
        fp = fdopen(fd, "rb");
    if (fp == nullptr) {
        close(fd);
        return -1;
    }
    int16_t handle = text_stream_adopt(fp);
    if (handle < 0)
        fclose(fp);
    return handle;
}

namespace {

// A scratch file in dir that has no name: an unnamed file where the file
// system makes one (O_TMPFILE), else a new KORTAnnn.SNP removed at once.
int scratch_in(const std::string& dir)
{
#ifdef O_TMPFILE
    int unnamed = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0)
        return unnamed;
#endif
    for (int n = 0; n < 1000; ++n) {
        char base[16];
        snprintf(base, sizeof base, "KORTA%03d.SNP", n);
        const std::string path = dir + "/" + base;
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            unlink(path.c_str());
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

}  // namespace

int16_t plat_file_scratch(void)
{
    int fd = scratch_in(".");
    if (fd < 0) {
        const char* temp = getenv("TMPDIR");
        fd = scratch_in(temp != nullptr && temp[0] == '/' ? temp : "/tmp");
    }
    FILE* fp = fd < 0 ? nullptr : fdopen(fd, "w+b");
    if (fp == nullptr) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    int16_t handle = text_stream_adopt(fp);
    if (handle < 0)
        fclose(fp);
    return handle;
}
