// Text files on the POSIX and Windows hosts, and the list of names a
// directory search found.
//
// The files korta reads and writes are DOS text files everywhere: reading
// drops CR and stops at the first 0x1A, writing stores LF as CR LF. Streams
// are plain stdio streams in binary mode with the conversion done here.
#include "platform/text_files.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/temp_name.h"

namespace {

// Keeps open text files in a fixed table and the names from a search in a list. A handle is an
// index into streams: text_stream_adopt gives one out, stream_of turns it back or yields null, and
// plat_file_close frees it. Reads go through text_getc, which applies the CR and 0x1A rules, while
// plat_file_write adds the CRs. The list is used in order: clear, add, sort, then text_found_next
// until it returns -1.
constexpr int kHandles = 24;
constexpr int kCtrlZ = 0x1A;

struct text_stream {
    FILE* fp;
    bool at_end;       // 0x1A seen or a read failed: the text has ended
    bool read_failed;  // the system reported an error on a read
};

text_stream streams[kHandles];

text_stream* stream_of(int16_t handle)
{
    if (handle < 0 || handle >= kHandles || streams[handle].fp == nullptr)
        return nullptr;
    return &streams[handle];
}

// Next text byte, CR dropped, -1 at the end (0x1A, the end of the file, or
// a read error, which is noted).
int text_getc(text_stream* s)
{
    for (;;) {
        if (s->at_end)
            return -1;
        int c = getc(s->fp);
        if (c == EOF) {
            if (ferror(s->fp) != 0) {
                s->read_failed = true;
                s->at_end = true;
            }
            return -1;
        }
        if (c == kCtrlZ) {
            s->at_end = true;
            return -1;
        }
        if (c != '\r')
            return c;
    }
}

bool same_letter(char a, char b)
{
    // tolower is undefined for negative values, which a plain char above 0x7F may be, hence the
    // casts.
    return tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b));
}

std::vector<std::string> found_names;
size_t found_next;

}  // namespace

bool text_name_matches(const char* pattern, const char* name)
{
    if (*pattern == '\0')
        return *name == '\0';
    if (*pattern == '*') {
        // Tries the star against nothing, then one character more each time: *.tmp on A.TMP fails
        // at the A and matches from the dot.
        for (const char* rest = name;; ++rest) {
            if (text_name_matches(pattern + 1, rest))
                return true;
            if (*rest == '\0')
                return false;
        }
    }
    if (*name == '\0')
        return false;
    if (*pattern != '?' && !same_letter(*pattern, *name))
        return false;
    return text_name_matches(pattern + 1, name + 1);
}

void text_found_clear(void)
{
    found_names.clear();
    found_next = 0;
}

void text_found_add(const char* name)
{
    found_names.push_back(name);
}

void text_found_sort(void)
{
    std::sort(found_names.begin(), found_names.end());
}

int16_t text_found_next(char* name, int16_t size)
{
    while (found_next < found_names.size()) {
        // The position moves on even when the name does not fit, so a name too long for size is
        // skipped for good: size 13 takes up to 12 characters.
        const std::string& n = found_names[found_next++];
        if (n.size() + 1 <= static_cast<size_t>(size)) {
            memcpy(name, n.c_str(), n.size() + 1);
            return 0;
        }
    }
    return -1;
}

int16_t text_stream_adopt(FILE* fp)
{
    int16_t handle = 0;
    while (handle < kHandles && streams[handle].fp != nullptr)
        ++handle;
    // On a full table fp stays open and is still the caller's to close.
    if (handle == kHandles)
        return -1;
    streams[handle] = text_stream{fp, false, false};
    return handle;
}

FILE* text_stream_file(int16_t handle)
{
    text_stream* s = stream_of(handle);
    return s != nullptr ? s->fp : nullptr;
}

int16_t text_create_numbered(const char* dir, char* name, int16_t size,
                             text_create_new_fn create_new, void* context)
{
    const size_t dir_len = strlen(dir);
    // dir must bring its own separator, since the name is appended directly; TEMP_NAME_SIZE counts
    // the NUL, so a dir of 3 characters needs size 16.
    if (dir_len + TEMP_NAME_SIZE > static_cast<size_t>(size))
        return -1;
    memcpy(name, dir, dir_len);
    char* base = name + dir_len;
    for (uint16_t n = 0; n < TEMP_NAME_COUNT; ++n) {
        temp_name(n, base);
        bool taken = false;
        FILE* fp = create_new(base, context, &taken);
        if (fp == nullptr && taken)
            continue;
        if (fp == nullptr)
            return -1;
        int16_t handle = text_stream_adopt(fp);
        // The file exists by now, so without a handle it is closed and removed again, not left
        // behind empty.
        if (handle < 0) {
            fclose(fp);
            remove(name);
        }
        return handle;
    }
    return -1;
}

int16_t plat_file_open(const char* name, int16_t mode)
{
    if (name == nullptr || name[0] == '\0')
        return -1;
    FILE* fp = nullptr;
    if ((mode & PLAT_NO_LINK) != 0)
        fp = host_open_plain(name, static_cast<int16_t>(mode & ~PLAT_NO_LINK));
    else if (mode != PLAT_READ || host_plain_file(name))
        fp = fopen(name, host_open_mode(mode));
    if (fp == nullptr)
        return -1;
    int16_t handle = text_stream_adopt(fp);
    if (handle < 0)
        fclose(fp);
    return handle;
}

int16_t plat_file_read(int16_t handle, char* buf, int16_t len)
{
    text_stream* s = stream_of(handle);
    if (s == nullptr || len <= 0)
        return 0;
    // A count below len means the text ended; 0 also stands for a bad handle, and
    // plat_file_read_failed tells an error from a normal end.
    int16_t n = 0;
    while (n < len) {
        int c = text_getc(s);
        if (c < 0)
            break;
        buf[n++] = static_cast<char>(c);
    }
    return n;
}

int16_t plat_file_gets(int16_t handle, char* buf, int16_t size)
{
    text_stream* s = stream_of(handle);
    if (s == nullptr || size <= 0)
        return -1;
    int16_t n = 0;
    // One byte is kept for the NUL. A long line comes in pieces: size 4 on abcde gives abc, then
    // de with its LF.
    while (n < size - 1) {
        int c = text_getc(s);
        if (c < 0)
            break;
        buf[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buf[n] = '\0';
    return n == 0 ? -1 : n;
}

int16_t plat_file_read_failed(int16_t handle)
{
    text_stream* s = stream_of(handle);
    return s != nullptr && s->read_failed ? 1 : 0;
}

int16_t plat_file_write(int16_t handle, const char* buf, int16_t len)
{
    text_stream* s = stream_of(handle);
    if (s == nullptr)
        return 0;
    int16_t taken = 0;
    while (taken < len) {
        if (buf[taken] == '\n' && putc('\r', s->fp) == EOF)
            break;
        if (putc(static_cast<unsigned char>(buf[taken]), s->fp) == EOF)
            break;
        // Counts bytes of buf, not of the file: a letter and an LF return 2 but store 3.
        ++taken;
    }
    return taken;
}

int16_t plat_file_rewind(int16_t handle)
{
    text_stream* s = stream_of(handle);
    if (s == nullptr || fseek(s->fp, 0, SEEK_SET) != 0)
        return -1;
    // Going back lifts an end made by 0x1A, but a read failure stays, so the stream gives no more
    // text.
    s->at_end = s->read_failed;
    return 0;
}

void plat_file_flush(int16_t handle)
{
    if (text_stream* s = stream_of(handle))
        fflush(s->fp);
}

int16_t plat_file_close(int16_t handle)
{
    text_stream* s = stream_of(handle);
    if (s == nullptr)
        return -1;
    // Asked before fclose, after which fp may not be used; buffered writes may fail only in
    // fclose, so both results count.
    bool failed = ferror(s->fp) != 0;
    if (fclose(s->fp) != 0)
        failed = true;
    s->fp = nullptr;
    return failed ? -1 : 0;
}

int16_t plat_find_next(char* name, int16_t size)
{
    return text_found_next(name, size);
}
