// The overlapped writes of the Windows host line: at most one write is in
// progress at a time; its bytes stay here until the driver has finished
// with them, count as waiting to be sent until then, and a write that ends
// with an error means the device is gone. At the close the write in
// progress is waited for, within a bound, so that the closing characters
// are not cancelled.
#pragma once

#include <stdint.h>
#include <windows.h>

const int32_t host_win32_write_max = 4;

struct host_win32_write {
    OVERLAPPED io;   // its hEvent made by the caller, manual reset
    uint8_t bytes[host_win32_write_max];
    DWORD len;       // bytes of the write in progress; 0: none
};

// Starts writing up to host_win32_write_max of len bytes. Returns how many
// were taken, 0 while the previous write is still in progress, -1 when the
// device failed (the previous write ended with an error, or this one could
// not start).
int32_t host_win32_write_start(HANDLE handle, host_win32_write* w, const uint8_t* bytes,
                               int32_t len);

// Returns the bytes of the write in progress (0 once it has ended well), or
// -1 when it ended with an error.
int32_t host_win32_write_pending(HANDLE handle, host_win32_write* w);

// Waits up to bound_ms for the write in progress, then cancels what is
// left of it. Returns 0 when every byte went, -1 when some did not.
int16_t host_win32_write_finish(HANDLE handle, host_win32_write* w, DWORD bound_ms);
