// The file system of a POSIX host: plain files, their size, the directory
// search, and files put in place. The text streams are shared with the
// Windows host (text_files.cpp).
//
// A reception holds its target's directory open and works inside it with
// openat, fstatat, renameat and linkat, never following a link in the last
// part of a name. A target that only writing into it can keep as it is
// (other hard links, an owner the user cannot give the new file, a
// directory the user may not write) is opened at the start and written
// over at the end from the finished new file.
#include "platform/platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

#include "platform/temp_name.h"
#include "platform/text_files.h"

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

const char* plat_name_base(const char* name)
{
    const char* slash = strrchr(name, '/');
    return slash != nullptr ? slash + 1 : name;
}

namespace {

// O_NONBLOCK: a FIFO put under the name does not hold the open.
const int no_follow = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// A file of the user's alone: emptying it touches no one else's data.
bool own_single_file(const struct stat& st)
{
    return st.st_nlink == 1 && st.st_uid == geteuid();
}

// Opens name for writing without following a link: an ordinary file that
// is the user's alone is emptied, any other ordinary file loses the name to
// a new file. Returns the descriptor or -1.
int open_plain_write(const char* name)
{
    int fd = open(name, O_WRONLY | O_CREAT | no_follow, 0666);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    if (own_single_file(st))
        return ftruncate(fd, 0) == 0 ? fd : (close(fd), -1);
    close(fd);
    if (unlink(name) != 0)
        return -1;
    return open(name, O_WRONLY | O_CREAT | O_EXCL | no_follow, 0666);
}

}  // namespace

FILE* host_open_plain(const char* name, int16_t mode)
{
    int fd = -1;
    struct stat st;
    if (mode == PLAT_WRITE) {
        fd = open_plain_write(name);
    } else {
        int flags = mode == PLAT_READ ? O_RDONLY : O_WRONLY | O_APPEND | O_CREAT;
        fd = open(name, flags | no_follow, 0666);
        bool plain = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (fd >= 0 && (!plain || (mode == PLAT_APPEND && st.st_nlink != 1))) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        return nullptr;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* fp = fdopen(fd, host_open_mode(mode));
    if (fp == nullptr)
        close(fd);
    return fp;
}

// ---- files put in place -------------------------------------------------

namespace {

struct reception_place {
    int dir_fd;       // the target's directory
    int temp_dir_fd;  // where the new file lies: dir_fd, or the temporary directory
    int target_fd;    // the target, held open to be written over, or -1
    char temp[TEMP_NAME_SIZE];
};

reception_place place = {-1, -1, -1, {0}};

// Creates the new file with O_EXCL and O_NOFOLLOW, so that it is never an
// entry that was there before, nor written through a link.
FILE* create_in(const char* base, void* context, bool* taken)
{
    int dir_fd = *static_cast<int*>(context);
    int fd = openat(dir_fd, base, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        *taken = errno == EEXIST;
        return nullptr;
    }
    FILE* fp = fdopen(fd, "wb");
    if (fp == nullptr) {
        close(fd);
        unlinkat(dir_fd, base, 0);
    }
    return fp;
}

// The directory for a new file that the target's directory cannot take.
std::string temporary_directory(void)
{
    const char* dir = getenv("TMPDIR");
    return dir != nullptr && dir[0] == '/' ? dir : "/tmp";
}

// Creates the new file in dir_fd (shown as dir), and notes where it lies.
int16_t create_new(int dir_fd, const std::string& dir, char* name, int16_t size)
{
    int16_t handle = text_create_numbered(dir.c_str(), name, size, create_in, &dir_fd);
    if (handle < 0)
        return -1;
    place.temp_dir_fd = dir_fd;
    memcpy(place.temp, name + dir.size(), TEMP_NAME_SIZE);
    return handle;
}

// Gives the new file the old one's owner, group and mode. Returns false
// when the user may not give that owner or group.
bool take_identity(int fd, const struct stat& old)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    if ((st.st_uid != old.st_uid || st.st_gid != old.st_gid) &&
        fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    return fchmod(fd, old.st_mode & 07777) == 0;
}

// Opens the target to be written over: the file that was checked, still
// under its name and not a link. Returns false with nothing held when the
// user may not write it.
bool hold_target(const char* base, const struct stat& old)
{
    place.target_fd = openat(place.dir_fd, base, O_WRONLY | no_follow);
    struct stat st;
    if (place.target_fd >= 0 && fstat(place.target_fd, &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_dev == old.st_dev && st.st_ino == old.st_ino)
        return true;
    if (place.target_fd >= 0)
        close(place.target_fd);
    place.target_fd = -1;
    return false;
}

// The new file for a replacement of base. Returns the handle or -1.
int16_t create_replacement(const char* base, const std::string& dir, char* name, int16_t size)
{
    struct stat old;
    if (fstatat(place.dir_fd, base, &old, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? create_new(place.dir_fd, dir, name, size) : -1;
    if (!S_ISREG(old.st_mode))
        return -1;
    bool write_over = old.st_nlink > 1;
    int16_t handle = create_new(place.dir_fd, dir, name, size);
    if (handle < 0 && (errno == EACCES || errno == EPERM)) {
        write_over = true;
        const std::string temp_dir = temporary_directory();
        int temp_fd = open(temp_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        handle = temp_fd < 0 ? -1 : create_new(temp_fd, temp_dir + "/", name, size);
        if (handle < 0 && temp_fd >= 0)
            close(temp_fd);
    }
    if (handle < 0)
        return -1;
    int fd = fileno(text_stream_file(handle));
    const bool beside = place.temp_dir_fd == place.dir_fd;
    if (!write_over && !take_identity(fd, old))
        write_over = true;
    if (write_over) {
        fchmod(fd, 0600);  // a copy that may lie in a shared directory
        if (hold_target(base, old))
            return handle;
    }
    // A file the user may not write into is replaced as a whole, as the
    // user could replace it, where the new file lies beside it.
    if (beside) {
        if (write_over)
            fchmod(fd, old.st_mode & 0777);
        return handle;
    }
    plat_file_close(handle);
    plat_beside_remove();
    return -1;
}

// Has the directory's entries reach the disk. A file system that cannot
// sync a directory (EINVAL) keeps them by other means.
bool sync_directory(int dir_fd)
{
    return fsync(dir_fd) == 0 || errno == EINVAL;
}

// Writes the finished new file over the held target. Returns a
// plat_place_result.
int16_t write_over_target(void)
{
    int from = openat(place.temp_dir_fd, place.temp, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0 || lseek(place.target_fd, 0, SEEK_SET) != 0) {
        if (from >= 0)
            close(from);
        return PLAT_NOT_PLACED;
    }
    char buf[8192];
    off_t written = 0;
    bool failed = false;
    for (ssize_t got; !failed && (got = read(from, buf, sizeof buf)) != 0;) {
        ssize_t put = got > 0 ? write(place.target_fd, buf, static_cast<size_t>(got)) : -1;
        written += put > 0 ? put : 0;
        failed = put != got;
    }
    close(from);
    if (failed || ftruncate(place.target_fd, written) != 0 || fsync(place.target_fd) != 0)
        return written > 0 ? PLAT_OLD_MOVED : PLAT_NOT_PLACED;
    unlinkat(place.temp_dir_fd, place.temp, 0);
    sync_directory(place.temp_dir_fd);
    return PLAT_PLACED;
}

// A hard link fails when the new name exists, where a rename would replace
// it; a file system without hard links falls back to a look and a rename.
bool rename_new(const char* base)
{
    if (linkat(place.dir_fd, place.temp, place.dir_fd, base, 0) == 0) {
        unlinkat(place.dir_fd, place.temp, 0);
        return true;
    }
    struct stat st;
    if (errno == EEXIST || fstatat(place.dir_fd, base, &st, AT_SYMLINK_NOFOLLOW) == 0 ||
        errno != ENOENT)
        return false;
    return renameat(place.dir_fd, place.temp, place.dir_fd, base) == 0;
}

}  // namespace

int16_t plat_beside_create(const char* target, int16_t replace, char* name, int16_t size)
{
    plat_beside_end();
    const char* base = plat_name_base(target);
    const std::string dir(target, static_cast<size_t>(base - target));
    if (base[0] == '\0')
        return -1;
    place.dir_fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int16_t handle = -1;
    if (place.dir_fd >= 0)
        handle = replace != 0 ? create_replacement(base, dir, name, size)
                              : create_new(place.dir_fd, dir, name, size);
    if (handle < 0)
        plat_beside_end();
    return handle;
}

int16_t plat_file_commit(int16_t handle)
{
    FILE* fp = text_stream_file(handle);
    if (fp == nullptr || fflush(fp) != 0 || ferror(fp) != 0)
        return -1;
    return fsync(fileno(fp)) == 0 ? 0 : -1;
}

int16_t plat_beside_place(const char* base, int16_t new_only, char* old, int16_t size)
{
    if (size > 0)
        old[0] = '\0';
    if (place.dir_fd < 0)
        return PLAT_NOT_PLACED;
    if (new_only == 0 && place.target_fd >= 0)
        return write_over_target();
    bool placed = new_only != 0 ? rename_new(base)
                                : renameat(place.dir_fd, place.temp, place.dir_fd, base) == 0;
    if (!placed)
        return PLAT_NOT_PLACED;
    return sync_directory(place.dir_fd) ? PLAT_PLACED : PLAT_NOT_DURABLE;
}

int16_t plat_beside_remove(void)
{
    if (place.temp_dir_fd < 0)
        return -1;
    return unlinkat(place.temp_dir_fd, place.temp, 0) == 0 ? 0 : -1;
}

void plat_beside_end(void)
{
    if (place.target_fd >= 0)
        close(place.target_fd);
    if (place.temp_dir_fd >= 0 && place.temp_dir_fd != place.dir_fd)
        close(place.temp_dir_fd);
    if (place.dir_fd >= 0)
        close(place.dir_fd);
    place = reception_place{-1, -1, -1, {0}};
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
