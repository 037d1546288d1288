// The host line's receive side: the shared part (line/host_port.cpp) with
// the ring and flow rules of port_ctl, over a device whose bytes come
// PARMRK-marked as a termios device gives them and are parsed by the
// termios back end's own parse (platform/posix/host_marks.cpp). A script
// from the input has the peer send bytes, some with a line error, and
// korta take, send and look at the line, as the transfer code does.
//
// A model kept beside it, from the peer's bytes as they were sent, says:
//   - every byte marked as received with an error counts as one line error
//     (parity where the line checks parity, else framing), never as a flow
//     code, and the line status reports it;
//   - the ring gives back exactly the bytes received that are no flow
//     codes, in order, and never holds more than its size; a byte that
//     finds it full is lost and counted (an overflow), and reported;
//   - sending with DC codes, the peer's DC3 (0x13 or 0x93) holds the send
//     and DC1 releases it: korta's permission to send is the model's, no
//     byte goes out while held, and however full the ring, the device's
//     input is read on so that a flow code behind it is seen;
//   - receiving, korta stops the peer (DC3, or RTS off) once the ring holds
//     three quarters of its size, and releases it (DC1, RTS on) once it has
//     taken it down to a quarter; at the end, with everything taken, the
//     peer is released.
//
// Input: an options byte, then steps of an operation byte and its operand.
//   options: bit 0 sending (else receiving); bits 1-2 flow mode 0 to 3;
//            bit 3 the line checks parity; bits 4-5 ring of 64, 128, 256
//            or 4096 bytes
//   steps: the operation's low 3 bits:
//     0  the peer sends operand & 0x3F + 1 bytes, the next ones of the input
//     1  the peer sends the operand with a line error
//     2  korta takes operand + 1 bytes (line_getc)
//     3  korta sends the operand (line_putc), once, when sending
//     4  korta looks at the line: line_rx_count, line_status, line_tx_busy
//     5  the clock moves on by operand quarter characters
//     6  DSR and CTS: operand bits 0 and 1 (1 is on)
//     7  the device reports operand & 3 overruns
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "frame/console.h"
#include "frame/run_config.h"
#include "line/host_port.h"
#include "line/line.h"
#include "platform/posix/host_marks.h"

namespace {

const int64_t char_ns = 1000000;  // one character on the wire
const uint8_t dc1 = 0x11, dc3 = 0x13, dc3_high = 0x93;

int64_t clock_ns = 1000000000;

// One byte the peer sent, as the device delivers it: its PARMRK form.
struct sent_byte {
    uint8_t value;
    bool marked;
};

struct line_model {
    bool sending = false;
    int16_t flow = 0;
    bool parity = false;
    uint16_t ring_size = 64;
    std::deque<uint8_t> ring;
    uint32_t line_errors = 0;
    uint32_t overruns = 0;
    uint32_t lost = 0;
    bool held = false;         // sending: the peer's last flow code was DC3
    bool peer_stopped = true;  // receiving: a DC1 is owed to the peer
    bool rts_on = true;        // receiving with RTS flow: RTS as the rule has it
    bool dsr_on = true;
    bool cts_on = true;
    uint16_t high_water() const { return static_cast<uint16_t>(3u * (ring_size >> 2)); }
    uint16_t low_water() const { return static_cast<uint16_t>(ring_size >> 2); }
    bool obeys_flow_codes() const { return sending && flow != 0; }
};

struct device_state {
    std::deque<uint8_t> raw;      // bytes on the device, not read yet
    std::deque<int> completes;    // for each raw byte: the index of the byte it completes, or -1
    std::vector<sent_byte> sent;  // every byte the peer sent
    size_t delivered = 0;         // bytes of sent handed to korta
    uint16_t overruns_pending = 0;
    int16_t mark_state = 0;            // the parse's state between reads
    bool reading = false;              // inside a read of the device
    std::vector<uint8_t> written;      // what korta wrote, in order
    std::vector<uint8_t> codes_read;   // receiving: codes written while a byte was received
    std::vector<uint8_t> codes_taken;  // receiving: codes written outside a read
    bool rts_on = true;                // as korta last set it
};

line_model model;
device_state device;
host_port* port = nullptr;

[[noreturn]] void finding(const char* what)
{
    fprintf(stderr, "host line: %s (ring %u: model %zu, port %u; sent %zu, delivered %zu)\n", what,
            model.ring_size, model.ring.size(), port != nullptr ? port->ctl.count : 0,
            device.sent.size(), device.delivered);
    abort();
}

// ---- the model's reading of each byte the port was handed ----------------

void model_receives(const sent_byte& b)
{
    if (b.marked) {
        ++model.line_errors;
    } else if (model.obeys_flow_codes() && (b.value == dc3 || b.value == dc3_high)) {
        model.held = true;
        return;
    } else if (model.obeys_flow_codes() && b.value == dc1) {
        model.held = false;
        return;
    }
    if (model.ring.size() < model.ring_size)
        model.ring.push_back(b.value);
    else
        ++model.lost;
}

// Receiving: a byte that brings the ring to its high water stops the peer,
// by one stop code or by RTS off, unless it is stopped already.
void check_stop_after_receive()
{
    const bool reached = model.ring.size() >= model.high_water();
    if (model.flow == 0) {
        if (reached)
            model.rts_on = false;
        if (device.rts_on != model.rts_on)
            finding("RTS is not off with the ring at its high water");
        return;
    }
    const uint8_t stop = model.flow == 1 ? dc3 : dc3_high;
    const bool due = reached && !model.peer_stopped;
    if (due)
        model.peer_stopped = true;
    const bool stopped_now = device.codes_read.size() == 1 && device.codes_read[0] == stop;
    if (due != stopped_now || device.codes_read.size() > 1)
        finding(due ? "the ring reached its high water and the peer was not stopped"
                    : "a stop code went out that the ring's level did not call for");
    device.codes_read.clear();
}

// ---- the device ------------------------------------------------------------

int32_t dev_write(host_port*, const uint8_t* bytes, int32_t len)
{
    for (int32_t i = 0; i < len; ++i) {
        device.written.push_back(bytes[i]);
        if (!model.sending)
            (device.reading ? device.codes_read : device.codes_taken).push_back(bytes[i]);
    }
    return len;
}

int32_t dev_queued(host_port*)
{
    return 0;
}
int16_t dev_tx_empty(host_port*)
{
    return 1;
}

// Hands raw bytes to the termios parse. Receiving, one at a time, so that
// the model follows each byte and the flow codes it calls for; sending, in
// one piece, as a read brings them.
int32_t dev_read(host_port* p, int32_t room)
{
    const size_t n = room < 0 ? 0 : std::min(static_cast<size_t>(room), device.raw.size());
    std::vector<uint8_t> chunk(device.raw.begin(), device.raw.begin() + static_cast<long>(n));
    std::vector<int> completed(device.completes.begin(),
                               device.completes.begin() + static_cast<long>(n));
    device.raw.erase(device.raw.begin(), device.raw.begin() + static_cast<long>(n));
    device.completes.erase(device.completes.begin(),
                           device.completes.begin() + static_cast<long>(n));
    const uint8_t kind = model.parity ? PORT_ERR_PARITY : PORT_ERR_FRAMING;
    device.reading = true;
    if (model.sending)
        host_marks_receive(p, &device.mark_state, kind, chunk.data(), chunk.size());
    for (size_t i = 0; i < n; ++i) {
        if (!model.sending)
            host_marks_receive(p, &device.mark_state, kind, &chunk[i], 1);
        if (completed[i] < 0)
            continue;
        model_receives(device.sent[static_cast<size_t>(completed[i])]);
        ++device.delivered;
        if (!model.sending)
            check_stop_after_receive();
    }
    device.reading = false;
    return static_cast<int32_t>(n);
}

int16_t dev_modem_get(host_port*, int16_t* dsr, int16_t* cts)
{
    *dsr = model.dsr_on ? 1 : 0;
    *cts = model.cts_on ? 1 : 0;
    return 0;
}

void dev_rts_set(host_port*, int16_t on)
{
    device.rts_on = on != 0;
}

uint16_t dev_overruns(host_port*)
{
    uint16_t n = device.overruns_pending;
    device.overruns_pending = 0;
    model.overruns += n;
    return n;
}

void dev_wait_until(host_port*, int64_t deadline_ns)
{
    if (deadline_ns > clock_ns)
        clock_ns = deadline_ns;
}

void dev_gone(host_port*) {}
void dev_close(host_port*, int16_t, int16_t) {}

const host_device_ops device_ops = {dev_write,     dev_queued,  dev_tx_empty, dev_read,
                                    dev_modem_get, dev_rts_set, dev_overruns, dev_wait_until,
                                    dev_gone,      dev_close};

// The peer puts a byte on the line: the device holds it in its PARMRK form.
void peer_sends(uint8_t value, bool marked)
{
    const int index = static_cast<int>(device.sent.size());
    device.sent.push_back({value, marked});
    std::vector<uint8_t> raw;
    if (marked)
        raw = {0xFF, 0x00, value};
    else if (value == 0xFF)
        raw = {0xFF, 0xFF};
    else
        raw = {value};
    for (size_t i = 0; i < raw.size(); ++i) {
        device.raw.push_back(raw[i]);
        device.completes.push_back(i + 1 == raw.size() ? index : -1);
    }
}

// ---- korta's side ----------------------------------------------------------

void check_counts()
{
    const port_ctl& ctl = port->ctl;
    if (ctl.count > ctl.ring_size)
        finding("the ring holds more than its size");
    if (ctl.count != model.ring.size())
        finding("the ring holds another number of bytes than were received into it");
    const uint32_t errors = model.parity ? ctl.err_parity : ctl.err_framing;
    const uint32_t other = model.parity ? ctl.err_framing : ctl.err_parity;
    if (errors != model.line_errors || other != 0)
        finding("the marked bytes did not count one line error each");
    if (ctl.err_overrun != model.overruns)
        finding("the device's overruns were not counted");
    if (ctl.err_overflow != model.lost)
        finding("the bytes lost to a full ring were not counted");
    if (model.obeys_flow_codes() && (ctl.tx_held != 0) != model.held)
        finding(model.held ? "a DC3 did not hold the send" : "a DC1 did not release the send");
}

// Receiving: taking the ring down to its low water releases a stopped
// peer (DC1, RTS on); so may a take from an empty ring, once the
// transmitter is ready.
void check_release_after_take(bool took)
{
    if (model.flow == 0) {
        if (took && model.ring.size() <= model.low_water())
            model.rts_on = true;
        if (device.rts_on != model.rts_on)
            finding("RTS is not on with the ring taken down to its low water");
        return;
    }
    const bool due = model.peer_stopped && took && model.ring.size() <= model.low_water();
    const bool released = device.codes_taken.size() == 1 && device.codes_taken[0] == dc1;
    if (device.codes_taken.size() > 1 || (!device.codes_taken.empty() && !released) ||
        (due && !released) || (released && !model.peer_stopped))
        finding("a take did not release the peer as the ring's level calls for");
    if (released)
        model.peer_stopped = false;
    device.codes_taken.clear();
}

void korta_takes(int count)
{
    for (int i = 0; i < count; ++i) {
        int16_t b = line_getc(0);
        if (b >= 0) {
            if (model.ring.empty() || model.ring.front() != b)
                finding("a byte taken is not the next byte received");
            model.ring.pop_front();
        } else if (!model.ring.empty()) {
            finding("the ring holds bytes and gives none");
        }
        if (!model.sending)
            check_release_after_take(b >= 0);
    }
}

// Only a sender sends: a reception writes no data of its own.
void korta_sends(uint8_t byte)
{
    if (!model.sending)
        return;
    if (line_putc(0, byte) == 0 && model.obeys_flow_codes() && model.held)
        finding("a byte went out while the peer held the send with DC3");
}

void korta_looks()
{
    int16_t waiting = line_rx_count(0);
    if (waiting != static_cast<int16_t>(model.ring.size()))
        finding("line_rx_count differs from the bytes received");
    // The errors in the order line_status gives them; without one, DSR
    // (as last sampled: the modem lines are not read at every look).
    int16_t status = line_status(0);
    int16_t expected = model.lost != 0                           ? LINE_OVERFLOW
                       : model.parity && model.line_errors != 0  ? LINE_PARITY
                       : model.overruns != 0                     ? LINE_OVERRUN
                       : !model.parity && model.line_errors != 0 ? LINE_FRAMING
                                                                 : LINE_OK;
    if (status != expected && !(expected == LINE_OK && status == LINE_DSR_OFF))
        finding("the line status does not report what the line met");
    line_tx_busy(0);
}

// Sending with DC codes, the line operations read the device on, however
// full the ring: after enough of them everything the peer sent has been
// read and the send permission is the one its last flow code gave.
void settle_sending()
{
    const size_t tries = 2 * device.raw.size() + 16;
    for (size_t i = 0; i < tries && !device.raw.empty(); ++i) {
        clock_ns += char_ns;
        korta_sends(' ');
    }
    if (!device.raw.empty())
        finding("the peer's bytes are not read while the ring is full: a DC1 or DC3 behind "
                "them is never seen");
    check_counts();
}

// Receiving: once korta has taken everything, the peer is released.
void settle_receiving()
{
    const size_t tries = 4 * (device.raw.size() + model.ring.size()) + 16;
    for (size_t i = 0; i < tries && (!device.raw.empty() || !model.ring.empty()); ++i) {
        clock_ns += char_ns;
        korta_takes(1);
        check_counts();
    }
    for (int i = 0; i < 4; ++i) {
        clock_ns += 2 * char_ns;
        korta_takes(1);
    }
    if (!device.raw.empty() || !model.ring.empty())
        finding("the bytes received are not all given back");
    if (model.flow != 0 && model.peer_stopped)
        finding("the peer is still stopped with the ring empty");
    if (model.flow == 0 && !model.rts_on)
        finding("RTS is still off with the ring empty");
}

// With KORTA_FUZZ_SHOW set, what korta wrote and counted, for looking into
// an input by hand.
void show_run()
{
    if (getenv("KORTA_FUZZ_SHOW") == nullptr)
        return;
    fprintf(stderr, "---- written (%zu bytes)\n", device.written.size());
    for (uint8_t b : device.written)
        fprintf(stderr,
                b == dc1        ? "<DC1>"
                : b == dc3      ? "<DC3>"
                : b == dc3_high ? "<DC3+>"
                                : "%c",
                b >= 0x20 && b < 0x7F ? b : '.');
    fprintf(stderr, "\n---- sent %zu, delivered %zu, errors %u, overruns %u, lost %u, held %d\n",
            device.sent.size(), device.delivered, model.line_errors, model.overruns, model.lost,
            model.held ? 1 : 0);
}

void open_line(uint8_t options)
{
    static const uint16_t rings[] = {64, 128, 256, 4096};
    model = line_model();
    device = device_state();
    model.sending = (options & 0x01) != 0;
    int16_t flow = static_cast<int16_t>((options >> 1) & 0x03);
    model.parity = (options & 0x08) != 0;
    model.ring_size = rings[(options >> 4) & 0x03];
    line_config config{static_cast<int16_t>(model.sending ? 1 : 0), 9600, model.ring_size, flow,
                       static_cast<uint8_t>(model.parity ? 0x1B : 0x03)};
    model.flow = flow == 3 ? 2 : flow;
    model.held = model.sending && (flow == 1 || flow == 2);
    model.peer_stopped = !model.sending;
    port = host_port_prepare(0, &config);
    if (port == nullptr)
        abort();
    host_port_start(port, &device_ops, &config, char_ns);
}

}  // namespace

int64_t host_clock_ns(void)
{
    return clock_ns;
}

// The harness is the line's back end: the waits of a host have no device
// to watch here (nothing waits), and the line start-up of the core names
// this open.
void host_waits_watch(const host_port*) {}

int16_t line_open_host(int16_t, line_config*)
{
    return -1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    fake::reset();
    console_reset();
    run_config_reset();
    run_config.channel = 0;
    open_line(data[0]);
    for (size_t i = 1; i + 1 < size; i += 2) {
        const uint8_t op = data[i] & 0x07;
        const uint8_t operand = data[i + 1];
        switch (op) {
        case 0: {
            size_t n = (operand & 0x3F) + 1u;
            for (size_t k = 0; k < n && i + 2 < size; ++k, ++i)
                peer_sends(data[i + 2], false);
            break;
        }
        case 1:
            peer_sends(operand, true);
            break;
        case 2:
            korta_takes(operand + 1);
            break;
        case 3:
            korta_sends(operand);
            break;
        case 4:
            korta_looks();
            break;
        case 5:
            clock_ns += (operand + 1) * char_ns / 4;
            break;
        case 6:
            model.dsr_on = (operand & 0x01) != 0;
            model.cts_on = (operand & 0x02) != 0;
            break;
        case 7:
            device.overruns_pending =
                static_cast<uint16_t>(device.overruns_pending + (operand & 3));
            break;
        }
        check_counts();
    }
    model.cts_on = true;
    if (model.obeys_flow_codes())
        settle_sending();
    else if (!model.sending)
        settle_receiving();
    show_run();
    line_close(0, 0);
    port = nullptr;
    return 0;
}
