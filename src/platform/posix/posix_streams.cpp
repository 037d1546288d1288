// The standard descriptors of a POSIX host: filled when missing, and
// whether standard output is a terminal.
#include "platform/posix/posix_streams.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

int stdout_terminal = -1;  // -1: not asked yet

bool descriptor_closed(int fd)
{
    return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

}  // namespace

void posix_standard_descriptors_fill(void)
{
    static const char failed[] = "korta: /dev/null cannot be opened\n";
    for (int fd = 0; fd <= 2; ++fd) {
        if (!descriptor_closed(fd))
            continue;
        // The lower descriptors are open by now, so open gives this one.
        if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) {
            ssize_t ignored = write(2, failed, sizeof failed - 1);
            (void)ignored;
            _exit(1);
        }
    }
}

int16_t plat_stdout_terminal(void)
{
    if (stdout_terminal < 0)
        stdout_terminal = isatty(1) == 1 ? 1 : 0;
    return static_cast<int16_t>(stdout_terminal);
}
