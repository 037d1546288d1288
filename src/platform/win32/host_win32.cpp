// The host line's Windows back end: a COM port through the Win32 comm API,
// behind the shared part of host_port.
//
// The port is opened for this process alone and for overlapped I/O, so
// that nothing here waits: reads return what the driver holds (read
// timeouts of MAXDWORD, 0, 0), a write the driver has not finished keeps
// its bytes here until it has (host_win32_write.h) and counts as queued,
// and a WaitCommEvent stays armed for the host's waits, which wake on a
// byte, a change of CTS or DSR, or a line error, and service the port
// meanwhile. Where the driver gives these events, the port's queues and
// errors (ClearCommError) are read only after one came, and a change of
// CTS or DSR has the modem lines read afresh; without them, at each look.
// The port's settings are kept to be put back at the close. A call that
// fails as a vanished device does (a USB adapter pulled out), a write that
// ends with an error and a WaitCommEvent that fails once armed mean the
// port is gone.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <initializer_list>

#include "frame/report.h"
#include "frame/run_config.h"
#include "line/host_port.h"
#include "platform/win32/host_win32.h"
#include "platform/win32/host_win32_write.h"
#include "line/line.h"
#include "platform/win32/win32_host.h"
#include "platform/win32/win32_idle.h"

namespace {

const DWORD comm_events = EV_RXCHAR | EV_CTS | EV_DSR | EV_ERR;
const DWORD input_queue_size = 4096;
const DWORD output_queue_size = 64;
const int64_t status_fresh_ns = 50000;  // a sixth of a character at 38400
// At the close, the write in progress is given this long beyond the drain.
const DWORD close_write_bound_ms = 1000;

struct comm_port {
    HANDLE handle = INVALID_HANDLE_VALUE;
    host_win32_write write;
    OVERLAPPED read_io;
    OVERLAPPED wait_io;
    bool wait_pending;
    bool has_events;  // WaitCommEvent works (not on wine's pseudo-terminals)
    bool input_left;  // the driver held more than the last read took
    DWORD wait_mask;
    bool has_modem;     // GetCommModemStatus works
    DWORD errors_seen;  // ClearCommError's flags not yet handed on
    uint16_t overruns;  // overruns not yet handed on
    COMSTAT status;     // the queues at status_ns
    int64_t status_ns;  // 0: to be read again
    DCB saved;
    COMMTIMEOUTS saved_timeouts;
};

comm_port ports[host_channels];
win32_idle_line waited_line = {nullptr, host_waited_has_room, host_waited_service,
                               host_waited_service_at};

comm_port* port_of(host_port* port)
{
    return &ports[port->channel];
}

// Reads the driver's queues and collects its error flags; a reading less
// than status_fresh_ns old is used again, unless korta wrote since (the
// queues then only shrink, so the output queue is never taken as shorter
// than it is). Returns false when the port is gone.
bool comm_status(comm_port* c, COMSTAT* status)
{
    int64_t now = win32_now_ns();
    if (c->status_ns != 0 && now - c->status_ns < status_fresh_ns) {
        *status = c->status;
        return true;
    }
    DWORD errors = 0;
    if (!ClearCommError(c->handle, &errors, status))
        return false;
    if (errors & (CE_OVERRUN | CE_RXOVER))
        ++c->overruns;
    c->errors_seen |= errors & (CE_RXPARITY | CE_FRAME);
    c->status = *status;
    c->status_ns = now;
    return true;
}

// Keeps a WaitCommEvent armed, so that the idle wakes on the port. Returns
// false when the port is gone: a wait that ended with an error or cannot be
// armed again. An event of CTS or DSR has the modem lines read afresh.
bool arm_wait(host_port* port, comm_port* c)
{
    if (!c->has_events || (c->wait_pending && !HasOverlappedIoCompleted(&c->wait_io)))
        return true;
    if (c->wait_pending) {
        c->wait_pending = false;
        DWORD ignored = 0;
        if (!GetOverlappedResult(c->handle, &c->wait_io, &ignored, FALSE))
            return false;
        if (c->wait_mask & (EV_CTS | EV_DSR))
            host_port_modem_changed(port);
    }
    c->status_ns = 0;  // the event may have been a byte: look at the queues
    ResetEvent(c->wait_io.hEvent);
    if (WaitCommEvent(c->handle, &c->wait_mask, &c->wait_io))
        SetEvent(c->wait_io.hEvent);  // already there: the next pump reads it
    else if (GetLastError() == ERROR_IO_PENDING)
        c->wait_pending = true;
    else
        return false;
    return true;
}

// Whether the driver may hold input or an error not yet seen: always
// without events, else only after an event came since the last look.
bool event_came(const comm_port* c)
{
    return !c->has_events || !c->wait_pending || HasOverlappedIoCompleted(&c->wait_io);
}

int32_t device_write(host_port* port, const uint8_t* bytes, int32_t len)
{
    comm_port* c = port_of(port);
    int32_t n = host_win32_write_start(c->handle, &c->write, bytes, len);
    if (n > 0)
        c->status_ns = 0;
    return n;
}

// The driver's output queue and the write it has not finished, which it
// need not count in its queue yet.
int32_t device_queued(host_port* port)
{
    comm_port* c = port_of(port);
    int32_t pending = host_win32_write_pending(c->handle, &c->write);
    COMSTAT status{};
    if (pending < 0 || !comm_status(c, &status))
        return 0;
    int32_t queued = static_cast<int32_t>(status.cbOutQue > 0x7FFF ? 0x7FFF : status.cbOutQue);
    return queued + pending;
}

int16_t device_tx_empty(host_port*)
{
    return -1;  // the driver does not tell the transmitter's state
}

// Reads up to room bytes of what the driver holds into the receive step.
// Returns the bytes read, or -1 when the port is gone.
int32_t read_chunk(host_port* port, comm_port* c, DWORD want)
{
    uint8_t buf[512];
    if (want > sizeof buf)
        want = sizeof buf;
    DWORD n = 0;
    if (!ReadFile(c->handle, buf, want, nullptr, &c->read_io) && GetLastError() != ERROR_IO_PENDING)
        return -1;
    if (!GetOverlappedResult(c->handle, &c->read_io, &n, TRUE))
        return -1;
    // The driver tells that a byte came with an error, not which: the
    // first byte read after it carries the error.
    uint8_t first_errors = 0;
    if (c->errors_seen & CE_RXPARITY)
        first_errors |= PORT_ERR_PARITY;
    if (c->errors_seen & CE_FRAME)
        first_errors |= PORT_ERR_FRAMING;
    if (n > 0)
        c->errors_seen = 0;
    for (DWORD i = 0; i < n; ++i)
        host_port_receive(port, buf[i], i == 0 ? first_errors : 0);
    return static_cast<int32_t>(n);
}

// Reads what the driver holds, as far as room goes. With events, the
// driver is asked only after one came, or while input is known to be left
// (a ring that had no room for all of it).
int32_t device_read(host_port* port, int32_t room)
{
    comm_port* c = port_of(port);
    if (host_win32_write_pending(c->handle, &c->write) < 0)
        return -1;
    bool looked = event_came(c) || c->input_left;
    if (!arm_wait(port, c))
        return -1;
    if (!looked)
        return 0;
    COMSTAT status{};
    if (!comm_status(c, &status))
        return -1;
    DWORD waiting = status.cbInQue;
    int32_t total = 0;
    while (room > 0 && waiting > 0) {
        int32_t n = read_chunk(port, c, waiting < static_cast<DWORD>(room) ? waiting
                                                                          : static_cast<DWORD>(room));
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        total += n;
        room -= n;
        waiting -= static_cast<DWORD>(n) < waiting ? static_cast<DWORD>(n) : waiting;
    }
    c->input_left = waiting > 0;
    if (total > 0)
        c->status_ns = 0;
    return total;
}

int16_t device_modem_get(host_port* port, int16_t* dsr, int16_t* cts)
{
    comm_port* c = port_of(port);
    if (!c->has_modem)
        return 1;
    DWORD lines = 0;
    if (!GetCommModemStatus(c->handle, &lines))
        return -1;
    *dsr = (lines & MS_DSR_ON) ? 1 : 0;
    *cts = (lines & MS_CTS_ON) ? 1 : 0;
    return 0;
}

void device_rts_set(host_port* port, int16_t on)
{
    comm_port* c = port_of(port);
    if (c->has_modem)
        EscapeCommFunction(c->handle, on ? SETRTS : CLRRTS);
}

uint16_t device_overruns(host_port* port)
{
    comm_port* c = port_of(port);
    uint16_t added = c->overruns;
    c->overruns = 0;
    return added;
}

void device_wait_until(host_port* port, int64_t deadline_ns)
{
    comm_port* c = port_of(port);
    int64_t left = deadline_ns - win32_now_ns();
    if (left <= 0)
        return;
    DWORD ms = static_cast<DWORD>((left + 999999) / 1000000);
    if (c->write.len != 0)
        WaitForSingleObject(c->write.io.hEvent, ms);
    else
        Sleep(ms);
}

void device_gone(host_port*)
{
    host_port_set_waited(nullptr);
}

// The write in progress is waited for (within a bound), so that the
// closing characters go out; the armed wait is cancelled.
void end_io(comm_port* c)
{
    host_win32_write_finish(c->handle, &c->write, close_write_bound_ms);
    if (c->wait_pending) {
        CancelIoEx(c->handle, &c->wait_io);
        DWORD n = 0;
        GetOverlappedResult(c->handle, &c->wait_io, &n, TRUE);
    }
    c->wait_pending = false;
}

void close_events(comm_port* c)
{
    for (OVERLAPPED* io : {&c->write.io, &c->read_io, &c->wait_io}) {
        if (io->hEvent != nullptr)
            CloseHandle(io->hEvent);
        io->hEvent = nullptr;
    }
}

void device_close(host_port* port, int16_t keep_dtr, int16_t lost)
{
    comm_port* c = port_of(port);
    if (host_port_waited() == port)
        host_port_set_waited(nullptr);
    if (!lost) {
        end_io(c);
        SetCommTimeouts(c->handle, &c->saved_timeouts);
        SetCommState(c->handle, &c->saved);
        if (c->has_modem) {
            EscapeCommFunction(c->handle, CLRRTS);
            if (!keep_dtr)
                EscapeCommFunction(c->handle, CLRDTR);
        }
    }
    CloseHandle(c->handle);
    c->handle = INVALID_HANDLE_VALUE;
    close_events(c);
}

const host_device_ops comm_ops = {
    device_write,   device_queued,   device_tx_empty,   device_read, device_modem_get,
    device_rts_set, device_overruns, device_wait_until, device_gone, device_close};

// ---- opening ------------------------------------------------------------

int16_t listed_ports(char (*names)[host_device_name_size], int16_t max)
{
    char found[host_channels][32];
    int16_t n = host_win32_serial_ports(found, max < host_channels ? max : host_channels);
    for (int16_t i = 0; i < n; ++i)
        snprintf(names[i], host_device_name_size, "%s", found[i]);
    return n;
}

const host_device_list comm_devices = {listed_ports, host_win32_device_path};

bool events_made(comm_port* c)
{
    for (OVERLAPPED* io : {&c->write.io, &c->read_io, &c->wait_io}) {
        *io = OVERLAPPED{};
        io->hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (io->hEvent == nullptr)
            return false;
    }
    return true;
}

// Sets up the open port. Returns nullptr, or the fault.
const char* port_setup(comm_port* c, const line_config* config, int64_t* char_ns)
{
    if (!SetupComm(c->handle, input_queue_size, output_queue_size) ||
        !GetCommState(c->handle, &c->saved) || !GetCommTimeouts(c->handle, &c->saved_timeouts))
        return host_win32_reason(GetLastError());
    DCB wanted = c->saved;
    host_win32_dcb_set(&wanted, config->format, config->speed);
    DCB got{};
    got.DCBlength = sizeof got;
    if (!SetCommState(c->handle, &wanted))
        return host_win32_reason(GetLastError());
    if (!GetCommState(c->handle, &got) || !host_win32_format_taken(wanted, got)) {
        SetCommState(c->handle, &c->saved);
        return "line settings not taken by the device";
    }
    COMMTIMEOUTS no_wait{MAXDWORD, 0, 0, 0, 0};
    if (!SetCommTimeouts(c->handle, &no_wait) || !SetCommMask(c->handle, comm_events) ||
        !events_made(c))
        return host_win32_reason(GetLastError());
    PurgeComm(c->handle, PURGE_RXCLEAR | PURGE_TXCLEAR);  // what came before is stale
    DWORD lines = 0;
    c->has_modem = GetCommModemStatus(c->handle, &lines) != 0;
    c->write.len = 0;
    c->wait_pending = false;
    c->has_events = true;
    c->input_left = false;
    c->errors_seen = 0;
    c->overruns = 0;
    c->status_ns = 0;
    *char_ns = host_win32_half_bits(got) * host_ns_per_s / (2 * static_cast<int64_t>(got.BaudRate));
    return nullptr;
}

// Opens and sets up the port. Returns 0, or -1 after the message.
int16_t open_port(comm_port* c, const char* path, const line_config* config, int64_t* char_ns)
{
    c->handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
    const char* name = host_win32_port_name(path);
    if (c->handle == INVALID_HANDLE_VALUE) {
        host_report_device(name, host_win32_reason(GetLastError()));
        return -1;
    }
    const char* fault = port_setup(c, config, char_ns);
    if (fault == nullptr)
        return 0;
    host_report_device(name, fault);
    CloseHandle(c->handle);
    c->handle = INVALID_HANDLE_VALUE;
    close_events(c);
    return -1;
}

}  // namespace

void host_waits_watch(const host_port* port)
{
    waited_line.event = port != nullptr && port->wait_handle != -1
                            ? reinterpret_cast<HANDLE>(port->wait_handle)
                            : nullptr;
    win32_idle_set_line(port != nullptr ? &waited_line : nullptr);
}

int64_t host_clock_ns(void)
{
    return win32_now_ns();
}

int16_t line_open_host(int16_t channel, line_config* config)
{
    bool too_long = false;
    const char* chosen = host_chosen_device(&too_long);
    if (strstr(chosen, "://") != nullptr) {
        host_report_device(chosen, "network lines (rfc2217://, tcp://) need the Linux korta");
        return -1;
    }
    host_port* p = host_port_prepare(channel, config);
    if (p == nullptr)
        return -1;
    comm_port* c = &ports[channel];
    char path[300];
    int64_t char_ns = 0;
    if (host_device_for_channel(channel, &comm_devices, path, sizeof path) != 0 ||
        open_port(c, path, config, &char_ns) != 0) {
        host_port_abandon(p);
        return -1;
    }
    host_port_start(p, &comm_ops, config, char_ns);
    host_set_current_device(host_win32_port_name(path));
    // A driver that cannot wait for events at all (wine's pseudo-terminals)
    // is looked at instead.
    if (!arm_wait(p, c))
        c->has_events = false;
    p->wait_handle = c->has_events ? reinterpret_cast<intptr_t>(c->wait_io.hEvent) : -1;
    host_port_set_waited(p);
    return 0;
}
