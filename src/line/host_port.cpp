// The host line's shared part: the six line operations over an OS back end,
// with the ring and flow rules of port_ctl.
//
// Nothing here waits but the close. Every operation first pumps the device:
// it sends what the transmit register still holds, reads at most as many
// bytes as the ring has room for (while DC codes are obeyed, a full ring
// reads on, so that a DC1 behind it is seen; the rest is an overflow) and
// runs the shared receive step on each. A stream coming in is left to gather
// for a few characters' time between the waits' looks, so that a wake-up
// takes several bytes.
// Sending is paced like the transmit register of a UART: a byte is taken
// only while the characters on their way, by the device's output queue or
// by the time the characters written so far need at the line's speed, leave
// room for it within the port's ahead_max, so that at most three characters
// reach the peer after its DC3. A refusal tells the keyboard poll when the
// sender is next needed, once at most one character is left ahead: the
// wake-up then has most of a character's time to come late in, and a wake
// takes as many bytes as there is room for. At
// speed 0 a byte is discarded at once: that counts as activity, and so does
// every operation for a moment after, so that neither the poll after the
// byte nor the one after the sender's next look at the line slows such a
// send. A device that goes away is given up for good: DSR counts as off,
// sending is refused and the device is never read or written again.
#include "line/host_port.h"

#include <stdio.h>
#include <string.h>

#include "frame/report.h"
#include "frame/run_config.h"
#include "line/line.h"
#include "platform/platform.h"

namespace {

const int64_t discard_busy_ns = 2000000;  // a sender's gap between two bytes
const int64_t close_poll_ns = 200000;

host_port ports[host_channels];
char chosen_device[host_device_name_size];  // --line=PATH, or empty
bool chosen_too_long;
char current_device[256];  // the device of the last open, for the banner
host_port* waited_port;    // the port the host's waits service

host_port* port_of(port_ctl* ctl)
{
    return reinterpret_cast<host_port*>(reinterpret_cast<char*>(ctl) - offsetof(host_port, ctl));
}

void lose_device(host_port* p)
{
    if (p->lost)
        return;
    p->lost = true;
    line_gone = 1;
    p->ctl.dsr_on = 0;
    p->hold_len = 0;
    p->ops->gone(p);
}

// Writes what the device has not taken yet, oldest first. The clock counts
// each character from the moment it is written.
void flush_hold(host_port* p)
{
    p->held_back = false;
    while (p->hold_len > 0 && !p->lost) {
        int32_t n = p->ops->write(p, p->hold, p->hold_len);
        if (n < 0)
            lose_device(p);
        if (n <= 0)
            return;
        int64_t now = host_clock_ns();
        p->wire_free_ns = (p->wire_free_ns > now ? p->wire_free_ns : now) + n * p->char_ns;
        p->written_since_queue = static_cast<int16_t>(p->written_since_queue + n);
        memmove(p->hold, p->hold + n, static_cast<size_t>(p->hold_len - n));
        p->hold_len = static_cast<int16_t>(p->hold_len - n);
    }
}

// Asks the host's next wait to end within ns.
void wake_in(int64_t ns)
{
    plat_line_wake_in_us(static_cast<uint32_t>(ns > 0 ? (ns + 999) / 1000 : 0));
}

// ---- what is on its way -------------------------------------------------

// How long the characters written still need on the wire by the clock.
int64_t clock_ahead_ns(const host_port* p, int64_t now)
{
    return p->wire_free_ns > now ? p->wire_free_ns - now : 0;
}

int16_t chars_in(const host_port* p, int64_t ns)
{
    return static_cast<int16_t>((ns + p->char_ns - 1) / p->char_ns);
}

// The device's own output queue is asked only now and then: on a USB
// adapter a question may cost a round trip. Between readings it counts as
// behind the clock by as much as it was at the last one. It is asked again
// once this many bytes were written since, a quarter as many for a while
// after it was found behind (an adapter, or an emulated UART, that falls
// behind the line's speed), or, while it was behind, once it has had the
// time to send what it was behind by.
const int16_t queue_sample_bytes = 32;
const int16_t queue_behind_sample_bytes = 8;
const int16_t queue_behind_watch_bytes = 512;

int16_t device_behind(host_port* p, int64_t now)
{
    int64_t behind_for_ns = (p->queue_behind > 0 ? p->queue_behind : 1) * p->char_ns;
    int16_t every = p->queue_watch_left > 0 ? queue_behind_sample_bytes : queue_sample_bytes;
    bool due = p->written_since_queue >= every ||
               (p->queue_behind > 0 && now - p->queue_sampled_ns >= behind_for_ns);
    if (!due)
        return p->queue_behind;
    p->queue_watch_left = static_cast<int16_t>(
        p->queue_watch_left > p->written_since_queue ? p->queue_watch_left - p->written_since_queue
                                                     : 0);
    p->queue_sampled_ns = now;
    p->written_since_queue = 0;
    int32_t queued = p->ops->queued(p);
    // The character in the shift register is not in the queue: a queue that
    // holds any means one more on its way.
    int32_t behind = queued > 0 ? queued + 1 - chars_in(p, clock_ahead_ns(p, now)) : 0;
    p->queue_behind = static_cast<int16_t>(behind <= 0 ? 0 : behind > 0x7FFF ? 0x7FFF : behind);
    if (p->queue_behind > 0)
        p->queue_watch_left = queue_behind_watch_bytes;
    return p->queue_behind;
}

// How long the characters written or held back still need on the wire:
// by the clock, and more while the device's queue says it is behind.
int64_t ahead_ns(host_port* p, int64_t now)
{
    return clock_ahead_ns(p, now) + (device_behind(p, now) + p->hold_len) * p->char_ns;
}

// The characters on their way, for the bound of a drain (asked once a
// wait): by the clock or by the device's queue, whichever says more.
int16_t in_flight(host_port* p)
{
    int16_t by_clock = chars_in(p, clock_ahead_ns(p, host_clock_ns()));
    int32_t queued = p->ops->queued(p);
    int16_t by_queue = static_cast<int16_t>(queued < 0 ? 0 : queued > 0x7FFF ? 0x7FFF : queued);
    return static_cast<int16_t>((by_clock > by_queue ? by_clock : by_queue) + p->hold_len);
}

// How long after a wait saw no input on the device a pump need not ask it
// again: within the take margin below, so that a stop code that came
// since, yet was not read before the next byte, finds no more than
// ahead_max on its way.
int64_t quiet_fresh_ns(const host_port* p)
{
    return p->char_ns / 8;
}

// The margin a take leaves below ahead_max: the quiet look's freshness, and
// as much again for a peer that reads what it was sent a moment late and
// counts from then.
int64_t take_margin_ns(const host_port* p)
{
    return 2 * quiet_fresh_ns(p);
}

// A byte is taken while the characters ahead of it leave room for it within
// ahead_max, less the margin.
int64_t take_level_ns(const host_port* p)
{
    return (p->ahead_max - 1) * p->char_ns - take_margin_ns(p);
}

// The sender is woken once at most one character is left ahead, less the
// margin: a wake then takes one byte, or two where three may be on their
// way, and a wake-up that comes late still has most of a character's time
// before the line runs dry.
int64_t refill_level_ns(const host_port* p)
{
    return p->char_ns - take_margin_ns(p);
}

// ---- modem lines --------------------------------------------------------

// Modem lines give no event a wait could sleep on: they are read when a
// rule needs a fresh value, and never twice in a character's time. DSR is
// read when a status look finds the last reading 100 ms old, or the first
// look after a wait for the peer began. CTS is read before a byte when the
// last reading is 100 ms old while it lets the send go, 2 ms while it holds
// it; where CTS is the flow control itself (flow 0), every sixteen
// characters' time, so that a controller's stop holds the send soon.
const int64_t dsr_sample_ns = 100000000;
const int64_t cts_hold_sample_ns = 2000000;
const int16_t cts_flow_sample_chars = 16;

void sample_modem(host_port* p, int64_t max_age_ns)
{
    if (p->lost)
        return;
    int64_t now = host_clock_ns();
    int64_t age = now - p->modem_sampled_ns;
    if (age < max_age_ns || age < p->char_ns)
        return;
    p->modem_sampled_ns = now;
    p->modem_due = false;
    int16_t dsr = 0;
    int16_t cts = 0;
    int16_t r = p->ops->modem_get(p, &dsr, &cts);
    if (r < 0)
        lose_device(p);
    if (r != 0)
        return;
    p->ctl.dsr_on = dsr;
    p->ctl.cts_on = static_cast<uint8_t>(cts);
    wake_in(dsr_sample_ns);
}

int64_t cts_sample_ns(const host_port* p)
{
    if (!p->ctl.cts_on)
        return cts_hold_sample_ns;
    return p->ctl.flow == 0 ? cts_flow_sample_chars * p->char_ns : dsr_sample_ns;
}

// ---- the hardware steps of port_ctl -------------------------------------

// Ready like a UART's transmit register: the clock is asked first; while
// it refuses, the device's queue cannot change the answer.
int16_t host_tx_ready(port_ctl* ctl)
{
    host_port* p = port_of(ctl);
    if (p->lost)
        return 0;
    int64_t now = host_clock_ns();
    int64_t by_clock = clock_ahead_ns(p, now) + p->hold_len * p->char_ns;
    if (by_clock > take_level_ns(p)) {
        wake_in(by_clock - refill_level_ns(p));
        return 0;
    }
    int64_t ahead = ahead_ns(p, now);
    if (ahead > take_level_ns(p)) {
        // The device is behind the clock: it is asked again once it has had
        // the time to catch up.
        wake_in(p->queue_behind * p->char_ns);
        return 0;
    }
    return 1;
}

// A byte goes to the device at once, except a data byte the sender may
// follow with another now: that one waits for it, so that both go in one
// write, and is written by the next operation or wait at the latest.
void host_tx_write(port_ctl* ctl, uint8_t byte)
{
    host_port* p = port_of(ctl);
    if (p->lost)
        return;
    p->drain_deadline_ns = 0;
    p->drain_look_ns = 0;
    p->drain_next_look_ns = 0;
    p->take_offered = false;
    if (p->hold_len < host_tx_hold_max)
        p->hold[p->hold_len++] = byte;
    if (!p->sending_data)
        flush_hold(p);
}

void host_rts_set(port_ctl* ctl, int16_t on)
{
    host_port* p = port_of(ctl);
    if (p->lost)
        return;
    p->ops->rts_set(p, on);
}

int16_t host_send_allowed(port_ctl* ctl)
{
    host_port* p = port_of(ctl);
    sample_modem(p, cts_sample_ns(p));
    if (p->lost)
        return 0;
    if (!p->ctl.cts_on)
        wake_in(cts_hold_sample_ns);
    return p->ctl.cts_on ? 1 : 0;
}

const port_hw host_rules = {host_tx_ready, host_tx_write, host_rts_set, host_send_allowed,
                            nullptr,       nullptr,       nullptr,      0,
                            0};

// ---- receiving ----------------------------------------------------------

// At speed 0 a send in progress keeps the console from idling.
void note_discarding(const host_port* p)
{
    if (p->ctl.flow == -1 && host_clock_ns() - p->discarded_ns < discard_busy_ns)
        plat_line_activity();
}

// The bytes a pump reads: what the ring has room for, or, while flow codes
// are obeyed, a full read even into a full ring, so that a DC1 behind
// bytes no one takes is still seen; what does not fit is lost and counted
// as an overflow.
const int32_t full_ring_read = 512;

int32_t read_size(const host_port* p)
{
    int32_t room = p->ctl.ring_size - p->ctl.count;
    return room == 0 && port_obeys_flow_codes(&p->ctl) ? full_ring_read : room;
}

// A stream coming in (a byte read less than two characters' time after the
// last, or several at once) is left to gather for a few characters' time
// before the waits watch the device again: one wake-up then takes several
// bytes, where each byte would cost a wake-up of its own. A lone byte (a
// reply, a flow code after a pause) is seen at once.
const int16_t gather_chars = 4;

void note_input(host_port* p, int32_t bytes)
{
    int64_t now = host_clock_ns();
    bool stream = bytes > 1 || now - p->input_read_ns < 2 * p->char_ns;
    p->input_read_ns = now;
    if (stream && p->ctl.flow != -1)
        p->gather_until_ns = now + gather_chars * p->char_ns;
}

bool gathering(const host_port* p)
{
    return host_clock_ns() < p->gather_until_ns;
}

// Reads the device; keep_held leaves a byte held back for the sender's next
// one where it is.
void pump(host_port* p, bool keep_held)
{
    if (p->ops == nullptr || p->lost)
        return;
    note_discarding(p);
    if (!(keep_held && p->held_back))
        flush_hold(p);
    if (p->lost)
        return;
    if (host_clock_ns() - p->quiet_seen_ns < quiet_fresh_ns(p))
        return;
    int32_t n = p->ops->read(p, read_size(p));
    if (n < 0) {
        lose_device(p);
        return;
    }
    if (n == 0)
        return;
    note_input(p, n);
    p->ctl.err_overrun = static_cast<uint16_t>(p->ctl.err_overrun + p->ops->overruns(p));
    plat_line_activity();
}

}  // namespace

void host_port_pump(host_port* p)
{
    p->quiet_seen_ns = -host_ns_per_s;  // the device said it has input
    pump(p, false);
}

void host_port_modem_changed(host_port* p)
{
    p->modem_sampled_ns = -host_ns_per_s;
}

// A look that fresh stands for the device's own answer.
void host_port_quiet_seen(host_port* p)
{
    p->quiet_seen_ns = host_clock_ns();
}

int16_t host_port_has_room(const host_port* p)
{
    if (gathering(p))
        return 0;
    return p->ctl.count < p->ctl.ring_size || port_obeys_flow_codes(&p->ctl) ? 1 : 0;
}

// When the transmitter can take a byte the sender is taken to be on its way
// to it: the first wait that asks ends at once. A wait asked again before
// the byte comes serves a caller that waits for something else (a reply, a
// timer), as does one while the peer holds the send: DSR is then read
// afresh at the next status look. A sender kept from the processor may
// still send, and is looked for each millisecond; after a while it has
// nothing more to send for now.
const int64_t sender_late_ns = 100000000;
const int64_t sender_look_ns = 1000000;

int64_t host_port_service_at(host_port* p)
{
    if (p->ops == nullptr || p->lost)
        return 0;
    flush_hold(p);
    int64_t now = host_clock_ns();
    if (now < p->gather_until_ns)
        wake_in(p->gather_until_ns - now);
    if (p->ctl.direction == 0)
        return 0;
    if (p->ctl.tx_held != 0 || p->wire_free_ns + sender_late_ns <= now) {
        p->modem_due = true;
        return 0;
    }
    if (p->hold_len > 0)
        return now + p->char_ns;
    int64_t until_refill = clock_ahead_ns(p, now) - refill_level_ns(p);
    if (until_refill > 0)
        return now + until_refill;
    if (!p->take_offered) {
        p->take_offered = true;
        return now;
    }
    p->modem_due = true;
    return now + sender_look_ns;
}

namespace {

host_port* open_port(int16_t channel)
{
    if (channel < 0 || channel >= host_channels || ports[channel].ops == nullptr)
        return nullptr;
    return &ports[channel];
}

// ---- the six operations -------------------------------------------------

// After a data byte was taken: while another fits on its way now it is held
// back for that one, and the console must not idle before it comes; else
// what is held is written, and the next wait ends when the sender is needed.
void after_take(host_port* p)
{
    int64_t now = host_clock_ns();
    int64_t ahead = clock_ahead_ns(p, now) + p->hold_len * p->char_ns;
    if (p->hold_len > 0 && p->hold_len < host_tx_hold_max && ahead <= take_level_ns(p)) {
        p->held_back = true;
        plat_line_activity();
        return;
    }
    flush_hold(p);
    if (p->hold_len > 0)
        wake_in(p->char_ns);  // the device took no more for now
    else
        wake_in(clock_ahead_ns(p, host_clock_ns()) - refill_level_ns(p));
}

int16_t host_getc(int16_t channel)
{
    host_port* p = open_port(channel);
    if (p == nullptr)
        return -1;
    // A waiting byte is taken without asking the device: a reader that
    // empties the ring then costs no system call a byte. Only an empty
    // ring looks for more.
    if (p->ctl.count == 0)
        pump(p, false);
    int16_t byte = port_getc(&p->ctl, &host_rules);
    // A byte taken is the line moving: the console must not idle while the
    // ring still holds the bytes behind it, however quiet the device.
    if (byte >= 0)
        plat_line_activity();
    return byte;
}

int16_t host_putc(int16_t channel, uint8_t byte)
{
    host_port* p = open_port(channel);
    if (p == nullptr)
        return -1;
    if (p->ctl.flow == -1)
        p->discarded_ns = host_clock_ns();
    // The byte held back goes out with this one: the device is read first
    // whatever a wait last saw, so that a stop code that came since holds
    // this one back and no more than the held byte follows it.
    if (p->held_back)
        p->quiet_seen_ns = -host_ns_per_s;
    pump(p, true);
    p->sending_data = true;
    int16_t r = port_putc(&p->ctl, &host_rules, byte);
    p->sending_data = false;
    if (r == 0)
        after_take(p);
    else if (p->held_back)
        flush_hold(p);
    return r;
}

int16_t host_rx_count(int16_t channel)
{
    host_port* p = open_port(channel);
    if (p == nullptr)
        return 0;
    pump(p, false);
    return port_rx_count(&p->ctl);
}

// Returns 1 while the transmitter still holds characters, else 0; names
// when to look again: when the clock says the last character has left.
// After that the device itself is asked: each character's time for eight
// characters' time (a USB adapter or a driver that finishes its writes a
// moment late), then twice as long each time up to a tenth of a second,
// since an adapter that cannot tell would otherwise be asked for the whole
// bound of the wait.
const int16_t drain_close_look_chars = 8;
const int64_t drain_look_max_ns = 100000000;

int16_t transmitter_busy(host_port* p)
{
    int64_t now = host_clock_ns();
    int64_t ahead = clock_ahead_ns(p, now);
    if (ahead > 0) {
        wake_in(ahead);
        return 1;
    }
    if (p->hold_len > 0) {
        wake_in(p->char_ns);
        return 1;
    }
    if (p->drain_next_look_ns != 0 && now < p->drain_next_look_ns) {
        wake_in(p->drain_next_look_ns - now);
        return 1;
    }
    if (p->ops->queued(p) == 0 && p->ops->tx_empty(p) != 0) {
        p->drain_look_ns = 0;
        p->drain_next_look_ns = 0;
        return 0;
    }
    const int64_t close_ns = drain_close_look_chars * p->char_ns;
    if (p->drain_look_ns == 0)
        p->drain_began_ns = now;
    if (now - p->drain_began_ns < close_ns)
        p->drain_look_ns = p->char_ns;
    else
        p->drain_look_ns = p->drain_look_ns < close_ns ? close_ns : 2 * p->drain_look_ns;
    if (p->drain_look_ns > drain_look_max_ns)
        p->drain_look_ns = drain_look_max_ns;
    p->drain_next_look_ns = now + p->drain_look_ns;
    wake_in(p->drain_look_ns);
    return 1;
}

// A wait for the transmitter to empty ends by itself: at most as long as
// the characters queued when it began need at the line's speed, plus a
// margin; then the transmitter counts as empty (a USB adapter may never say
// it is, a controller may hold its CTS off for ever). A byte written
// starts the next wait afresh.
const int64_t drain_margin_ns = 1500000000;

int16_t bounded_busy(host_port* p)
{
    if (transmitter_busy(p) == 0) {
        p->drain_deadline_ns = 0;
        return 0;
    }
    int64_t now = host_clock_ns();
    if (p->drain_deadline_ns == 0)
        p->drain_deadline_ns = now + (in_flight(p) + 1) * p->char_ns + drain_margin_ns;
    if (now >= p->drain_deadline_ns)
        return 0;
    wake_in(p->drain_deadline_ns - now);
    return 1;
}

int16_t host_tx_busy(int16_t channel)
{
    host_port* p = open_port(channel);
    if (p == nullptr)
        return 0;
    pump(p, false);
    if (p->lost)
        return 0;
    return bounded_busy(p);
}

int16_t host_status(int16_t channel)
{
    host_port* p = open_port(channel);
    if (p == nullptr)
        return LINE_DSR_OFF;
    pump(p, false);
    sample_modem(p, p->modem_due ? 0 : dsr_sample_ns);
    return port_status(&p->ctl);
}

// Waits, within the drain's bound, for the characters still on their way,
// so that the restored settings do not cut the last one.
void let_last_characters_leave(host_port* p)
{
    while (!p->lost && in_flight(p) > 0 && bounded_busy(p) != 0) {
        flush_hold(p);
        p->ops->wait_until(p, host_clock_ns() + close_poll_ns);
    }
}

void host_close(int16_t channel, int16_t keep_dtr)
{
    host_port* p = open_port(channel);
    if (p == nullptr)
        return;
    if (!p->lost)
        let_last_characters_leave(p);
    p->ops->close(p, keep_dtr, p->lost ? 1 : 0);
    p->ops = nullptr;
    port_free(&p->ctl);
}

}  // namespace

host_port* host_port_prepare(int16_t channel, line_config* config)
{
    if (channel < 0 || channel >= host_channels) {
        report("\033[31m no serial device for channel %d\033[m\n",
               " no serial device for channel %d\n", channel);
        return nullptr;
    }
    host_port* p = &ports[channel];
    if (p->ops != nullptr)
        host_close(channel, 0);
    p->channel = channel;
    if (port_setup(&p->ctl, config) != 0)
        return nullptr;
    return p;
}

void host_port_abandon(host_port* port)
{
    port_free(&port->ctl);
}

void host_port_start(host_port* port, const host_device_ops* ops, const line_config* config,
                     int64_t char_ns)
{
    port->ops = ops;
    port->lost = false;
    line_gone = 0;
    port->char_ns = char_ns;
    port->ahead_max = host_wire_ahead_max;
    port->wait_handle = -1;
    port->hold_len = 0;
    port->held_back = false;
    port->sending_data = false;
    port->wire_free_ns = 0;
    port->queue_behind = 0;
    port->queue_watch_left = 0;
    port->queue_sampled_ns = 0;
    port->written_since_queue = 0;
    port->discarded_ns = -discard_busy_ns;
    port->quiet_seen_ns = -host_ns_per_s;
    port->input_read_ns = -host_ns_per_s;
    port->gather_until_ns = 0;
    port->drain_deadline_ns = 0;
    port->drain_look_ns = 0;
    port->drain_next_look_ns = 0;
    port->take_offered = false;
    port->ctl.dsr_on = 1;
    port->ctl.cts_on = 1;
    port->modem_sampled_ns = -host_ns_per_s;
    port->modem_due = false;
    sample_modem(port, 0);
    port_speed_set(&port->ctl, config);
    line_ops = line_operations{host_getc, host_putc, host_rx_count,
                               host_tx_busy, host_status, host_close};
}

void host_port_receive(host_port* port, uint8_t byte, uint8_t errors)
{
    port_receive(&port->ctl, &host_rules, byte, errors);
}

void host_port_set_waited(host_port* port)
{
    waited_port = port;
    host_waits_watch(port);
}

host_port* host_port_waited(void)
{
    return waited_port;
}

int16_t host_waited_has_room(void)
{
    return waited_port != nullptr ? host_port_has_room(waited_port) : 0;
}

void host_waited_service(void)
{
    if (waited_port != nullptr)
        host_port_pump(waited_port);
}

void host_waited_quiet(void)
{
    if (waited_port != nullptr)
        host_port_quiet_seen(waited_port);
}

int64_t host_waited_service_at(void)
{
    return waited_port != nullptr ? host_port_service_at(waited_port) : 0;
}

void host_report_device(const char* path, const char* reason)
{
    report("\033[31m %s: %s\033[m\n", " %s: %s\n", path, reason);
}

int16_t host_device_for_channel(int16_t channel, const host_device_list* devices, char* path,
                                size_t size)
{
    if (chosen_device[0] != '\0') {
        if (chosen_too_long || devices->path_of(chosen_device, path, size) != 0) {
            host_report_device(chosen_device, "name too long");
            return -1;
        }
        return 0;
    }
    static char found[host_channels][host_device_name_size];
    int16_t n = devices->list(found, host_channels);
    if (channel < 0 || channel >= n) {
        report("\033[31m no serial device for channel %d (%d found)\033[m\n",
               " no serial device for channel %d (%d found)\n", channel, n);
        return -1;
    }
    if (devices->path_of(found[channel], path, size) != 0) {
        host_report_device(found[channel], "name too long");
        return -1;
    }
    return 0;
}

const char* host_chosen_device(bool* too_long)
{
    *too_long = chosen_too_long;
    return chosen_device;
}

void host_set_current_device(const char* path)
{
    snprintf(current_device, sizeof current_device, "%s", path);
}

const char* line_host_device(void)
{
    return current_device;
}

void line_host_set_device(const char* path)
{
    const char* name = path ? path : "";
    chosen_too_long = strlen(name) >= sizeof chosen_device;
    snprintf(chosen_device, sizeof chosen_device, "%s", name);
}
