// Loaded into korta (LD_PRELOAD) by the tests that count what the host
// line asks of its device: on the device named by KORTA_SHIM_DEVICE (a
// pseudo-terminal, which has none) it plays modem lines that are on and a
// transmitter that is empty, and it counts every ioctl korta makes on that
// device by its request. At the exit the counts go to the file named by
// KORTA_SHIM_COUNTS, one "REQUEST COUNT" line each (REQUEST in hex).
#include <dlfcn.h>
#include <linux/serial.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include "../support/shim_device.h"

namespace {

const int slots = 64;

unsigned long requests[slots];
unsigned long counts[slots];
int used;
bool on_device(int fd)
{
    return shim_is_line_device(fd);
}

void count(unsigned long request)
{
    for (int i = 0; i < used; ++i) {
        if (requests[i] == request) {
            ++counts[i];
            return;
        }
    }
    if (used < slots) {
        requests[used] = request;
        counts[used++] = 1;
    }
}

using ioctl_fn = int (*)(int, unsigned long, ...);

__attribute__((destructor)) void write_counts(void)
{
    const char* path = getenv("KORTA_SHIM_COUNTS");
    FILE* f = path != nullptr ? fopen(path, "w") : nullptr;
    if (f == nullptr)
        return;
    for (int i = 0; i < used; ++i)
        fprintf(f, "%lx %lu\n", requests[i], counts[i]);
    fclose(f);
}

}  // namespace

int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    static ioctl_fn real = reinterpret_cast<ioctl_fn>(dlsym(RTLD_NEXT, "ioctl"));
    if (!on_device(fd))
        return real(fd, request, arg);
    count(request);
    switch (request) {
    case TIOCMGET:
        *static_cast<int*>(arg) = TIOCM_DSR | TIOCM_CTS | TIOCM_CAR | TIOCM_DTR | TIOCM_RTS;
        return 0;
    case TIOCMBIS:
    case TIOCMBIC:
    case TIOCMSET:
        return 0;
    case TIOCSERGETLSR:
        *static_cast<unsigned int*>(arg) = TIOCSER_TEMT;
        return 0;
    case TIOCGICOUNT:
        memset(arg, 0, sizeof(struct serial_icounter_struct));
        return 0;
    default:
        return real(fd, request, arg);
    }
}
