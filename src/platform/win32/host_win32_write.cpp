// The overlapped writes of the Windows host line (host_win32_write.h).
#include "platform/win32/host_win32_write.h"

#include <string.h>

int32_t host_win32_write_pending(HANDLE handle, host_win32_write* w)
{
    if (w->len == 0)
        return 0;
    DWORD done = 0;
    if (GetOverlappedResult(handle, &w->io, &done, FALSE)) {
        int32_t left = done < w->len ? -1 : 0;  // no write timeouts: a short write failed
        // Cleared on failure too, so an error is told once and the next call finds no write in
        // progress.
        w->len = 0;
        return left;
    }
    if (GetLastError() == ERROR_IO_INCOMPLETE)
        return static_cast<int32_t>(w->len);
    w->len = 0;
    return -1;
}

int32_t host_win32_write_start(HANDLE handle, host_win32_write* w, const uint8_t* bytes,
                               int32_t len)
{
    int32_t pending = host_win32_write_pending(handle, w);
    if (pending != 0)
        return pending < 0 ? -1 : 0;
    int32_t n = len < host_win32_write_max ? len : host_win32_write_max;
    // The driver may read the bytes after this function has returned, so it is given the copy, not
    // the caller's buffer.
    memcpy(w->bytes, bytes, static_cast<size_t>(n));
    ResetEvent(w->io.hEvent);
    w->len = static_cast<DWORD>(n);
    if (!WriteFile(handle, w->bytes, w->len, nullptr, &w->io) && GetLastError() != ERROR_IO_PENDING) {
        w->len = 0;
        return -1;
    }
    // Done at once or not, its end is taken from the result.
    return n;
}

int16_t host_win32_write_finish(HANDLE handle, host_win32_write* w, DWORD bound_ms)
{
    if (w->len == 0)
        return 0;
    WaitForSingleObject(w->io.hEvent, bound_ms);
    if (host_win32_write_pending(handle, w) == 0)
        return 0;
    // A length still set means the bound ran out; after an error it is already 0 and there is
    // nothing to cancel.
    if (w->len != 0) {
        CancelIoEx(handle, &w->io);
        DWORD done = 0;
        // Waits for the cancelled write to end, since until then the driver may still use the
        // bytes and the OVERLAPPED.
        GetOverlappedResult(handle, &w->io, &done, TRUE);
        w->len = 0;
    }
    return -1;
}
