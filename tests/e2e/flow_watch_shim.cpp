// Loaded into korta (LD_PRELOAD) by the send tests that judge how korta
// obeys the controller's DC3: it watches korta's reads and writes on the
// device named by KORTA_SHIM_DEVICE and counts, for each stop, the data
// bytes korta wrote after a read of its gave it a DC3 (0x13 or 0x93) and
// before one gave it the DC1. That is korta's own doing, whenever the
// kernel handed the DC3 over. At the exit the counts go to the file named
// by KORTA_SHIM_FLOW, one line "stops N most M" and the spread
// "BYTES:STOPS,...".
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <map>

#include "../support/shim_device.h"

namespace {

const int fd_slots = 256;
signed char is_device[fd_slots];  // 0: not asked yet, 1: the device, -1: not

// Asked once a descriptor: korta reads and writes its line byte by byte.
bool on_device(int fd)
{
    if (fd < 0 || fd >= fd_slots)
        return false;
    if (is_device[fd] == 0)
        is_device[fd] = shim_is_line_device(fd) ? 1 : -1;
    return is_device[fd] == 1;
}

bool held = false;
long written_while_held = 0;
std::map<long, long>* spread;  // bytes written while held : stops

void end_stop()
{
    if (spread == nullptr)
        spread = new std::map<long, long>;
    ++(*spread)[written_while_held];
    held = false;
}

void saw_input(const unsigned char* bytes, ssize_t n)
{
    for (ssize_t i = 0; i < n; ++i) {
        if ((bytes[i] == 0x13 || bytes[i] == 0x93) && !held) {
            held = true;
            written_while_held = 0;
        } else if (bytes[i] == 0x11 && held) {
            end_stop();
        }
    }
}

__attribute__((destructor)) void write_flow(void)
{
    if (held)
        end_stop();
    const char* path = getenv("KORTA_SHIM_FLOW");
    FILE* f = path != nullptr ? fopen(path, "w") : nullptr;
    if (f == nullptr)
        return;
    long stops = 0;
    long most = 0;
    if (spread != nullptr) {
        for (auto& [bytes, count] : *spread) {
            stops += count;
            most = bytes > most ? bytes : most;
        }
    }
    fprintf(f, "stops %ld most %ld\n", stops, most);
    const char* comma = "";
    if (spread != nullptr) {
        for (auto& [bytes, count] : *spread) {
            fprintf(f, "%s%ld:%ld", comma, bytes, count);
            comma = ",";
        }
    }
    fprintf(f, "\n");
    fclose(f);
}

using read_fn = ssize_t (*)(int, void*, size_t);
using write_fn = ssize_t (*)(int, const void*, size_t);
using close_fn = int (*)(int);

}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t count)
{
    static read_fn real = reinterpret_cast<read_fn>(dlsym(RTLD_NEXT, "read"));
    ssize_t n = real(fd, buf, count);
    if (n > 0 && on_device(fd))
        saw_input(static_cast<const unsigned char*>(buf), n);
    return n;
}

extern "C" ssize_t write(int fd, const void* buf, size_t count)
{
    static write_fn real = reinterpret_cast<write_fn>(dlsym(RTLD_NEXT, "write"));
    ssize_t n = real(fd, buf, count);
    if (n > 0 && held && on_device(fd))
        written_while_held += n;
    return n;
}

extern "C" int close(int fd)
{
    static close_fn real = reinterpret_cast<close_fn>(dlsym(RTLD_NEXT, "close"));
    if (fd >= 0 && fd < fd_slots)
        is_device[fd] = 0;
    return real(fd);
}
