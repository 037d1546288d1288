// The standard handles of a Windows host: filled when missing, and whether
// standard output is a console.
#include "platform/win32/win32_streams.h"

#include <windows.h>

#include "platform/platform.h"

namespace {

int stdout_terminal = -1;  // -1: not asked yet

bool handle_missing(HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return true;
    SetLastError(NO_ERROR);
    return GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() == ERROR_INVALID_HANDLE;
}

}  // namespace

void win32_standard_handles_fill(void)
{
    static const DWORD standard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (DWORD which : standard) {
        if (!handle_missing(GetStdHandle(which)))
            continue;
        // Inheritable, as a standard handle is for the commands korta runs.
        SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
        HANDLE nul =
            CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        &inherited, OPEN_EXISTING, 0, nullptr);
        if (nul != INVALID_HANDLE_VALUE)
            SetStdHandle(which, nul);
    }
}

int16_t plat_stdout_terminal(void)
{
    if (stdout_terminal < 0) {
        DWORD mode = 0;
        stdout_terminal = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0 ? 1 : 0;
    }
    return static_cast<int16_t>(stdout_terminal);
}
