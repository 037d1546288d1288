// The process entry on a Windows host.
//
// The log is named after the program alone (korta.LOG in the current
// directory, as on a POSIX host), so the entry hands on the program's base
// name: Windows gives the whole path, with backslashes and perhaps dots in
// its directories.
#include "frame/entry.h"
#include "platform/win32/win32_host.h"
#include "platform/win32/win32_streams.h"

#ifdef __MINGW32__
// Wildcards in file names reach korta as typed: it searches itself.
int _dowildcard = 0;
#endif

namespace {

char* base_name(char* path)
{
    char* base = path;
    for (char* c = path; *c != '\0'; ++c)
        if (*c == '\\' || *c == '/' || *c == ':')
            base = c + 1;
    return base;
}

}  // namespace

int main(int argc, char** argv)
{
    win32_standard_handles_fill();
    win32_host_start();
    if (argc > 0)
        argv[0] = base_name(argv[0]);
    korta_main(argc, argv);
}
