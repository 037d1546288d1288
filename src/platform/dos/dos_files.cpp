// Text files and directory search over DOS handles.
//
// Each stream keeps a 128-byte block. There are streams for the deepest
// sub-program expansion (the top-level file and every called file stay
// open together) beside the log, the macro file and a file being written
// (a reception's, or the scratch copy of a send).
// Reading drops CR and ends at the first 0x1A; writing stores each LF as
// CR LF. Sizes and wildcard searches come from the directory through find
// first / find next (4Eh / 4Fh), each with a disk transfer area of its own
// so that a size query does not disturb a running search.
#include "platform/dos/dos_names.h"
#include "platform/dos/dos_sys.h"
#include "platform/platform.h"
#include "platform/temp_name.h"
#include "tape/expand.h"

#include <string.h>

namespace {

constexpr int kStreams = 1 + EXPAND_DEPTH_MAX + 3;
constexpr uint16_t kBlock = 128;
constexpr char kCtrlZ = 0x1A;

struct text_stream {
    bool open;
    bool writing;
    bool at_end;   // 0x1A or the end of the file met
    bool failed;   // a write did not reach the disk
    bool read_failed;  // DOS reported an error on a read
    uint16_t handle;
    uint16_t pos;  // next byte of block to read
    uint16_t len;  // bytes in block
    char block[kBlock];
};

text_stream streams[kStreams];

// The one scratch file: its stream and its name, removed when it closes.
int16_t scratch_slot = -1;
char scratch_name[13];

// The find-first record: the name at 1Eh, the size at 1Ah.
struct find_area {
    unsigned char bytes[43];
};
find_area search_area;
find_area size_area;

text_stream* stream_of(int16_t handle)
{
    if (handle < 0 || handle >= kStreams || !streams[handle].open)
        return nullptr;
    return &streams[handle];
}

uint16_t offset_of(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

int16_t dos_open(const char* name, uint16_t ax, uint16_t* handle)
{
    dos_regs r = dos_regs_for(ax);
    r.dx = offset_of(name);
    r.cx = 0;
    if (dos_call(&r) != 0)
        return -1;
    *handle = r.ax;
    return 0;
}

int16_t dos_name_call(uint16_t ax, const char* name)
{
    dos_regs r = dos_regs_for(ax);
    r.dx = offset_of(name);
    return dos_call(&r);
}

int16_t dos_seek(uint16_t handle, uint16_t whence)
{
    dos_regs r = dos_regs_for(static_cast<uint16_t>(0x4200 | whence));
    r.bx = handle;
    return dos_call(&r);
}

void block_write_out(text_stream* s)
{
    if (s->len == 0)
        return;
    dos_regs r = dos_regs_for(0x4000);
    r.bx = s->handle;
    r.cx = s->len;
    r.dx = offset_of(s->block);
    if (dos_call(&r) != 0 || r.ax != s->len)
        s->failed = true;
    s->len = 0;
}

bool block_read_in(text_stream* s)
{
    dos_regs r = dos_regs_for(0x3F00);
    r.bx = s->handle;
    r.cx = kBlock;
    r.dx = offset_of(s->block);
    if (dos_call(&r) != 0) {
        s->read_failed = true;
        s->at_end = true;
        return false;
    }
    if (r.ax == 0) {
        s->at_end = true;
        return false;
    }
    s->pos = 0;
    s->len = r.ax;
    return true;
}

// Next text byte, CR dropped, -1 at the end of the text.
int16_t text_getc(text_stream* s)
{
    for (;;) {
        if (s->at_end)
            return -1;
        if (s->pos >= s->len && !block_read_in(s))
            return -1;
        char c = s->block[s->pos++];
        if (c == kCtrlZ) {
            s->at_end = true;
            return -1;
        }
        if (c != '\r')
            return static_cast<uint8_t>(c);
    }
}

void text_putc(text_stream* s, char c)
{
    if (s->len >= kBlock)
        block_write_out(s);
    s->block[s->len++] = c;
}

void area_set(find_area* area)
{
    dos_regs r = dos_regs_for(0x1A00);
    r.dx = offset_of(area);
    dos_call(&r);
}

int16_t found_name(char* name, int16_t size)
{
    const unsigned char* found = search_area.bytes + 0x1E;
    int16_t len = 0;
    while (len < 13 && found[len] != 0)
        ++len;
    if (len >= size)
        return -1;
    for (int16_t i = 0; i < len; ++i)
        name[i] = static_cast<char>(found[i]);
    name[len] = '\0';
    return 0;
}

}  // namespace

int16_t plat_file_open(const char* name, int16_t mode)
{
    mode = static_cast<int16_t>(mode & ~PLAT_NO_LINK);  // DOS has no links
    int16_t slot = 0;
    while (slot < kStreams && streams[slot].open)
        ++slot;
    if (slot == kStreams)
        return -1;
    uint16_t handle = 0;
    int16_t result = -1;
    if (mode == PLAT_READ) {
        result = dos_open(name, 0x3D00, &handle);
    } else if (mode == PLAT_WRITE) {
        result = dos_open(name, 0x3C00, &handle);
    } else if (mode == PLAT_APPEND) {
        result = dos_open(name, 0x3D01, &handle);
        if (result == 0)
            dos_seek(handle, 2);
        else
            result = dos_open(name, 0x3C00, &handle);
    }
    if (result != 0)
        return -1;
    text_stream* s = &streams[slot];
    s->open = true;
    s->writing = mode != PLAT_READ;
    s->at_end = false;
    s->failed = false;
    s->read_failed = false;
    s->handle = handle;
    s->pos = 0;
    s->len = 0;
    return slot;
}

int16_t plat_file_read(int16_t handle, char* buf, int16_t len)
{
    text_stream* s = stream_of(handle);
    if (s == nullptr || s->writing)
        return 0;
    int16_t n = 0;
    for (int16_t c; n < len && (c = text_getc(s)) >= 0;)
        buf[n++] = static_cast<char>(c);
    return n;
}

int16_t plat_file_gets(int16_t handle, char* buf, int16_t size)
{
    text_stream* s = stream_of(handle);
    if (s == nullptr || s->writing || size <= 0)
        return -1;
    int16_t n = 0;
    while (n < size - 1) {
        int16_t c = text_getc(s);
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
    if (s == nullptr || !s->writing)
        return 0;
    for (int16_t i = 0; i < len; ++i) {
        if (buf[i] == '\n')
            text_putc(s, '\r');
        text_putc(s, buf[i]);
        if (s->failed)
            return i;
    }
    return len;
}

int16_t plat_file_rewind(int16_t handle)
{
    text_stream* s = stream_of(handle);
    if (s != nullptr && s->writing && handle == scratch_slot) {
        block_write_out(s);
        s->writing = false;
        if (s->failed)
            return -1;
    }
    if (s == nullptr || s->writing || dos_seek(s->handle, 0) != 0)
        return -1;
    s->at_end = s->read_failed;
    s->pos = 0;
    s->len = 0;
    return 0;
}

void plat_file_flush(int16_t handle)
{
    text_stream* s = stream_of(handle);
    if (s != nullptr && s->writing)
        block_write_out(s);
}

int16_t plat_file_close(int16_t handle)
{
    text_stream* s = stream_of(handle);
    if (s == nullptr)
        return -1;
    if (s->writing)
        block_write_out(s);
    dos_regs r = dos_regs_for(0x3E00);
    r.bx = s->handle;
    dos_call(&r);
    s->open = false;
    if (handle == scratch_slot) {
        scratch_slot = -1;
        dos_name_call(0x4100, scratch_name);  // delete
    }
    return s->failed ? -1 : 0;
}

void dos_scratch_remove(void)
{
    if (scratch_slot >= 0)
        plat_file_close(scratch_slot);
}

void dos_flush_all_files(void)
{
    for (text_stream& s : streams) {
        if (s.open && s.writing)
            block_write_out(&s);
    }
}

int32_t plat_file_size(const char* name)
{
    area_set(&size_area);
    dos_regs r = dos_regs_for(0x4E00);
    r.cx = 0x06;  // hidden and system files have sizes too
    r.dx = offset_of(name);
    int16_t result = dos_call(&r);
    area_set(&search_area);
    if (result != 0)
        return -1;
    const unsigned char* size = size_area.bytes + 0x1A;
    return static_cast<int32_t>(size[0] | size[1] << 8 | static_cast<uint32_t>(size[2]) << 16 |
                                static_cast<uint32_t>(size[3]) << 24);
}

int16_t plat_find_first(const char* pattern, char* name, int16_t size)
{
    area_set(&search_area);
    dos_regs r = dos_regs_for(0x4E00);
    r.cx = 0;  // normal files only
    r.dx = offset_of(pattern);
    if (dos_call(&r) != 0)
        return -1;
    return found_name(name, size);
}

int16_t plat_find_next(char* name, int16_t size)
{
    area_set(&search_area);
    dos_regs r = dos_regs_for(0x4F00);
    if (dos_call(&r) != 0)
        return -1;
    return found_name(name, size);
}

// ---- files put in place -------------------------------------------------
// DOS names are 8.3; the device names stand for the devices in every
// directory and with any extension, so they are told by name alone
// (dos_names.h).

int16_t plat_name_kind(const char* name)
{
    int16_t by_name = dos_name_rule(name);
    if (by_name != PLAT_NAME_NONE)
        return by_name;
    area_set(&size_area);
    dos_regs r = dos_regs_for(0x4E00);
    r.cx = 0x16;  // hidden, system and directory entries too
    r.dx = offset_of(name);
    int16_t result = dos_call(&r);
    area_set(&search_area);
    if (result != 0)
        return PLAT_NAME_NONE;
    return dos_found_kind(size_area.bytes[0x15]);
}

const char* plat_name_base(const char* name)
{
    return dos_name_base(name);
}

// ---- the reception's new file -------------------------------------------
// DOS renames (56h) never replace a file. To put the new file in place of
// an old one, the old file is first renamed to a free KORTAnnn.TMP name,
// then the new one takes its name, and only then is the old one deleted: a
// program lies under one name or the other at every moment.

namespace {

enum { PLACE_PATH_SIZE = 80 };

char place_temp[PLACE_PATH_SIZE];  // the new file's path, "" when none
int16_t place_dir_len;             // the length of its directory part

// The path of base in the reception's directory, in out. Returns false
// when it does not fit.
bool place_path(char* out, const char* base)
{
    int16_t len = static_cast<int16_t>(strlen(base));
    if (place_dir_len + len + 1 > PLACE_PATH_SIZE)
        return false;
    memcpy(out, place_temp, place_dir_len);
    memcpy(out + place_dir_len, base, len + 1);
    return true;
}

int16_t dos_rename(const char* from, const char* to)
{
    dos_regs r = dos_regs_for(0x5600);
    r.dx = offset_of(from);
    r.di = offset_of(to);
    return dos_call(&r);
}

// Has DOS write out its buffers, the directory's included (disk reset).
void flush_directory(void)
{
    dos_regs r = dos_regs_for(0x0D00);
    dos_call(&r);
}

// Moves the file to under a free KORTAnnn.TMP name of the reception's
// directory, stored in moved. Returns 0, or -1 with the file unmoved.
int16_t move_aside(const char* to, char* moved)
{
    memcpy(moved, place_temp, place_dir_len);
    for (uint16_t n = 0; n < TEMP_NAME_COUNT; ++n) {
        temp_name(n, moved + place_dir_len);
        if (strcmp(moved, place_temp) != 0 && plat_name_kind(moved) == PLAT_NAME_NONE)
            return dos_rename(to, moved);
    }
    return -1;
}

}  // namespace

// Create-new (5Bh) fails on a name in use. The new, empty file is then
// opened as any file written.
int16_t plat_beside_create(const char* target, int16_t replace, char* name, int16_t size)
{
    plat_beside_end();
    int16_t dir_len = static_cast<int16_t>(dos_name_base(target) - target);
    if (dir_len + TEMP_NAME_SIZE > size || dir_len + TEMP_NAME_SIZE > PLACE_PATH_SIZE ||
        (replace != 0 && plat_name_kind(target) == PLAT_NAME_DEVICE))
        return -1;
    memcpy(name, target, dir_len);
    for (uint16_t n = 0; n < TEMP_NAME_COUNT; ++n) {
        temp_name(n, name + dir_len);
        dos_regs r = dos_regs_for(0x5B00);
        r.cx = 0;
        r.dx = offset_of(name);
        if (dos_call(&r) == 0) {
            uint16_t created = r.ax;
            r = dos_regs_for(0x3E00);
            r.bx = created;
            dos_call(&r);
            int16_t handle = plat_file_open(name, PLAT_WRITE);
            if (handle < 0) {
                dos_name_call(0x4100, name);
                return -1;
            }
            memcpy(place_temp, name, dir_len + TEMP_NAME_SIZE);
            place_dir_len = dir_len;
            return handle;
        }
        if (r.ax != 0x50)  // any error but "file exists"
            return -1;
    }
    return -1;
}

int16_t plat_file_commit(int16_t handle)
{
    text_stream* s = stream_of(handle);
    if (s == nullptr || !s->writing)
        return -1;
    block_write_out(s);
    dos_regs r = dos_regs_for(0x6800);
    r.bx = s->handle;
    return s->failed || dos_call(&r) != 0 ? -1 : 0;
}

int16_t plat_beside_place(const char* base, int16_t new_only, char* old, int16_t size)
{
    char to[PLACE_PATH_SIZE];
    char moved[PLACE_PATH_SIZE];
    if (size > 0)
        old[0] = '\0';
    if (place_temp[0] == '\0' || !place_path(to, base))
        return PLAT_NOT_PLACED;
    bool replacing = new_only == 0 && plat_name_kind(to) != PLAT_NAME_NONE;
    if (replacing && move_aside(to, moved) != 0)
        return PLAT_NOT_PLACED;
    int16_t result = PLAT_PLACED;
    if (dos_rename(place_temp, to) == 0) {
        if (replacing)
            dos_name_call(0x4100, moved);
    } else if (!replacing || dos_rename(moved, to) == 0) {
        result = PLAT_NOT_PLACED;
    } else {
        result = PLAT_OLD_MOVED;
        int16_t len = static_cast<int16_t>(strlen(moved));
        if (len < size)
            memcpy(old, moved, len + 1);
    }
    flush_directory();
    return result;
}

int16_t plat_beside_remove(void)
{
    return place_temp[0] == '\0' ? -1 : dos_name_call(0x4100, place_temp);
}

void plat_beside_end(void)
{
    place_temp[0] = '\0';
}

// DOS has no links; a device is told by its device information (4400h).
int16_t plat_file_open_local(const char* name)
{
    if (name == nullptr || strchr(name, '/') != nullptr || strchr(name, '\\') != nullptr)
        return -1;
    int16_t handle = plat_file_open(name, PLAT_READ);
    if (handle < 0)
        return -1;
    dos_regs r = dos_regs_for(0x4400);
    r.bx = streams[handle].handle;
    if (dos_call(&r) != 0 || (r.dx & 0x80) != 0) {
        plat_file_close(handle);
        return -1;
    }
    return handle;
}

// Create-new (5Bh) opens the file for reading and writing.
int16_t plat_file_scratch(void)
{
    int16_t slot = 0;
    while (slot < kStreams && streams[slot].open)
        ++slot;
    if (slot == kStreams || scratch_slot >= 0)
        return -1;
    memcpy(scratch_name, "KORTA000.SNP", sizeof scratch_name);
    for (int16_t n = 0; n < 1000; ++n) {
        scratch_name[5] = static_cast<char>('0' + n / 100);
        scratch_name[6] = static_cast<char>('0' + n / 10 % 10);
        scratch_name[7] = static_cast<char>('0' + n % 10);
        dos_regs r = dos_regs_for(0x5B00);
        r.cx = 0;
        r.dx = offset_of(scratch_name);
        if (dos_call(&r) == 0) {
            text_stream* s = &streams[slot];
            *s = text_stream{};
            s->open = true;
            s->writing = true;
            s->handle = r.ax;
            scratch_slot = slot;
            return slot;
        }
        if (r.ax != 0x50)  // any error but "file exists"
            return -1;
    }
    return -1;
}
