// The part of a host serial back end that no operating system decides: the
// pacing of the transmitter, the glue to the port_ctl flow rules, the
// receive pump, when the device's modem lines and queue are asked, the
// device-lost state, the bound on every wait for the transmitter to empty,
// the six line operations built on them, and which device a channel opens.
//
// An OS back end (termios in host_termios.cpp) opens its device, fills a
// host_device_ops table and calls host_port_prepare before its open and
// host_port_start after it. The table's operations never wait unless their
// name says so, and each reports a device that has gone away as -1; after
// that the shared part never calls the device again except to close it.
// Asking may cost a round trip (a USB adapter): queued, tx_empty and
// modem_get are called only when a rule needs a fresh answer.
//
//   write       writes up to len bytes; returns how many the device took
//   queued      the bytes written that the device has not sent yet
//   tx_empty    1 when the transmitter is empty, 0 not yet, -1 unknown
//   read        reads at most room bytes (room may be 0: only look for a
//               hang-up) and hands each byte with its PORT_ERR_* flags to
//               host_port_receive, which keeps what the ring has room for
//               (room may exceed it while flow codes must still be seen);
//               returns the bytes read, 0 when none
//   modem_get   samples DSR and CTS; 0, 1 when the device has no modem
//               lines (nothing set), -1 gone
//   rts_set     drops or raises RTS (nothing without modem lines)
//   overruns    overruns the device counted since the last call
//   wait_until  blocks until the device's output may have drained or the
//               deadline (on host_clock_ns) has passed
//   gone        the device went away: forget its wait handles
//   close       puts the device back as it was found (when not lost) and
//               releases it
//
// The host's platform supplies host_clock_ns, a monotonic clock, and
// host_waits_watch, which hands a port's wait_handle to its waits.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "line/port_ctl.h"

struct line_config;
struct host_port;

struct host_device_ops {
    int32_t (*write)(host_port* port, const uint8_t* bytes, int32_t len);
    int32_t (*queued)(host_port* port);
    int16_t (*tx_empty)(host_port* port);
    int32_t (*read)(host_port* port, int32_t room);
    int16_t (*modem_get)(host_port* port, int16_t* dsr, int16_t* cts);
    void (*rts_set)(host_port* port, int16_t on);
    uint16_t (*overruns)(host_port* port);
    void (*wait_until)(host_port* port, int64_t deadline_ns);
    void (*gone)(host_port* port);
    void (*close)(host_port* port, int16_t keep_dtr, int16_t lost);
};

const int16_t host_channels = 8;
const int16_t host_tx_hold_max = 4;  // flow codes plus one data byte the device refused
const int64_t host_ns_per_s = 1000000000;
// Characters on their way after a take, so that at most three arrive after
// the peer's DC3: on a wire the DC3 itself needs a character's time to
// arrive, in which one more leaves; a device whose peer reads each byte as
// it is written and whose DC3 is there at once (a pseudo-terminal) may have
// one more on its way.
const int16_t host_wire_ahead_max = 2;
const int16_t host_no_wire_ahead_max = 3;

// One channel of the host line. The OS back end keeps its own device state
// by channel.
struct host_port {
    port_ctl ctl;
    const host_device_ops* ops;  // null while the channel is closed
    int16_t channel;
    bool lost;             // the device went away: never touched again
    int64_t char_ns;       // one character on the wire
    int16_t ahead_max;     // characters on their way after a take (host_wire_ahead_max
                           // unless the back end sets host_no_wire_ahead_max after start)
    intptr_t wait_handle;  // what the host's waits watch for the device's input, set by
                           // the back end before host_port_set_waited: a descriptor
                           // (POSIX) or an event (Windows); -1: nothing to watch
    int64_t wire_free_ns;  // when the last character written has left
    int64_t discarded_ns;  // speed 0: when the last byte was discarded
    int64_t quiet_seen_ns; // when a wait last saw no input on the device
    int64_t input_read_ns; // when a pump last read data
    int64_t gather_until_ns;  // the waits leave a stream's input to gather until then
    int64_t drain_deadline_ns;  // when a wait for the transmitter gives up; 0: none
    int64_t drain_look_ns;      // how long that wait now leaves between asking the device
    int64_t drain_next_look_ns; // when it asks next; 0: at once
    int64_t drain_began_ns;     // when it first found the device busy
    bool take_offered;     // a wait ended at once for a take, and no byte came since
    uint8_t hold[host_tx_hold_max];  // bytes not written yet: refused by the device, or
    int16_t hold_len;                // held back for the sender's next byte
    bool held_back;        // hold waits for the sender's next byte
    bool sending_data;     // a data byte is being taken: it may be held back
    int64_t modem_sampled_ns;   // when DSR and CTS were last read
    bool modem_due;        // a wait for the peer began: the next status look reads DSR
    int16_t queue_behind;  // characters the device's queue was behind the clock when asked
    int64_t queue_sampled_ns;   // when it was asked
    int16_t written_since_queue;  // bytes written since
    int16_t queue_watch_left;     // bytes to write before it is asked less often again
};

// A monotonic clock in nanoseconds. Supplied by the OS back end.
int64_t host_clock_ns(void);

// Returns the channel's port with its ring and flow fields set up from
// config, closing what the channel still had open; null (after the message)
// when the channel does not exist or the ring cannot be had.
host_port* host_port_prepare(int16_t channel, line_config* config);

// The device is open: installs ops and the six line operations. char_ns is
// one character's time on the wire; dsr and cts start on and are sampled.
void host_port_start(host_port* port, const host_device_ops* ops, const line_config* config,
                     int64_t char_ns);

// Gives the ring back when the device could not be opened after
// host_port_prepare.
void host_port_abandon(host_port* port);

// The receive step for one byte read from the device. Called by ops->read.
void host_port_receive(host_port* port, uint8_t byte, uint8_t errors);

// The device reported a change of its modem lines: the next rule that needs
// them reads them afresh. Called by a back end whose driver tells.
void host_port_modem_changed(host_port* port);

// Reads what the ring has room for, as every line operation does first.
// Called by the host's waits when the device has input.
void host_port_pump(host_port* port);

// Returns 1 while the waits are to watch the device's input: the ring can
// take it, or flow codes behind a full ring must still be seen, and the
// input is not a stream being left to gather; else 0.
int16_t host_port_has_room(const host_port* port);

// A wait that watched the device has just seen no input: the next pump
// need not ask the device again if it comes at once. Called by the host's
// waits.
void host_port_quiet_seen(host_port* port);

// Returns when the transmitter takes its next byte, or 0 when the line is
// idle; names the end of a stream's gathering to the next wait. Once it can
// take one, the first wait that asks is told now; later waits before the
// next byte are told a moment later, so that a caller waiting for a reply
// does not spin. A host's waits end by then, so that a sender keeps the
// line busy.
int64_t host_port_service_at(host_port* port);

// The port the host's waits service (null: none), set by a back end at
// open, close and when the device goes away; it hands the port's
// wait_handle to the host's waits through host_waits_watch, which the
// host's platform supplies. And what the waits ask of it:
// whether its ring has room, to read what it has room for, that a wait saw
// no input (host_port_quiet_seen), and when its sender is next needed
// (host_port_service_at; 0 without a port).
void host_port_set_waited(host_port* port);
void host_waits_watch(const host_port* port);
host_port* host_port_waited(void);
int16_t host_waited_has_room(void);
void host_waited_service(void);
void host_waited_quiet(void);
int64_t host_waited_service_at(void);

// Reports a device that cannot be used: " PATH: REASON" in red.
void host_report_device(const char* path, const char* reason);

// The host's serial devices for the channel numbers: list fills names (max
// entries) in channel order and returns how many; path_of writes the path
// to open for a name (from --line= or the list), 0, or -1 when it does not
// fit.
const int16_t host_device_name_size = 256;
struct host_device_list {
    int16_t (*list)(char (*names)[host_device_name_size], int16_t max);
    int16_t (*path_of)(const char* name, char* path, size_t size);
};

// Finds the device to open for the channel: the one named by --line=, or
// the channel's entry of the host's list. Returns 0, or -1 after the
// message.
int16_t host_device_for_channel(int16_t channel, const host_device_list* devices, char* path,
                                size_t size);

// The device named by --line= (empty when none) and whether that name was
// too long to keep.
const char* host_chosen_device(bool* too_long);

// Records the device of the last open, for the banner.
void host_set_current_device(const char* path);
