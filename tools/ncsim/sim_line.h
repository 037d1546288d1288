// ncsim: a simulated NC controller at the far end of korta's serial line.
//
// ncsim creates a pseudo-terminal pair and prints the slave's path as the
// first line of its standard output (hand it to korta as --line=PATH), or it
// opens a real device given with --device=PATH. It models the line at the
// configured speed and character format: what korta writes reaches the
// controller one character time after the other, and what the controller
// sends leaves at the character rate, so korta is paced as by a real line.
// It plays the controller's flow control on its own receive buffer (DC1 to
// start, DC3 at the high-water mark, DC1 at the low-water mark, or RTS on a
// real device) and counts the characters that still arrive after each DC3,
// and those korta wrote after it: before each stop ncsim takes in all that
// korta has written so far, so its own late reads do not count against korta.
// A pseudo-terminal has no modem lines: there --flow rts changes nothing
// (the summary says rts_model=none) and DSR and CTS are always on for korta.
// On a pseudo-terminal ncsim also sees korta open and close its end (korta's
// settings clear ICANON, which ncsim leaves set; the input flush of each open
// shows even a close and immediate re-open), and sends its starting DC1
// then; on a real device it sends it after --start-delay MS.
//
// Roles. What the controller does is a role, chosen with --role NAME
// (default "controller"). A role is a function that gets the sim_line below
// and the command line's options, and runs until it is done. To add one,
// write tools/ncsim/role_NAME.cpp (the build picks up every .cpp there):
//
//     #include "sim_line.h"
//     namespace {
//     int run_reader(sim_line& line, const sim_args& args)
//     {
//         line.wait_open(10000);                 // korta has opened its end
//         for (int b; (b = line.recv(2000)) >= 0;)  // next byte, -1 after 2 s
//             line.send(static_cast<uint8_t>(b)); // paced echo
//         return 0;                              // exit code of ncsim
//     }
//     const sim_role_registrar reader("echo", "echoes what arrives", run_reader);
//     }
//
// Every call of sim_line that waits keeps the line model running meanwhile
// (arrivals, pacing, flow control, standard-input commands). A role reads
// its own options from sim_args (--key=value or --key value, in order) and
// may add commands for standard input with add_command and lines to the
// final summary with summary_add. It should end when stop_requested() says
// so (a "quit" command, end of standard input, a signal, --duration).
//
// Standard-input commands (one a line): send-hex HEX.., send-text TEXT,
// send-file PATH (queued with the role's data: paced, held by korta's DC3),
// dc1, dc3 (at once), stats, quit, plus those of the role.
// At the end ncsim prints "ncsim summary" and one "key=value" line each:
// exit_code speed char_us rx_bytes tx_bytes dc3_sent dc1_sent max_after_dc3
// after_dc3_spread (characters:stops,..) max_ahead rx_rate_percent
// first_arrival_ns last_arrival_ns (monotonic clock) korta_dc1 korta_dc3
// rx_overflow (beyond --buffer) opens korta_flushes korta_speed rts_model
// stopped_ns max_written_after_dc3 written_after_dc3_spread excused_after_dc3,
// stop_reads (each stop's "bytes read before it went out:bytes read after
// it", the line read out as the stop goes), line_at_first_byte (the speed
// and termios format words when korta's first byte came), then the role's.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

// The command line's options in their order.
class sim_args {
public:
    void add(const std::string& key, const std::string& value);
    // Returns whether the option was given at all.
    bool has(const std::string& key) const;
    // Returns the last value given for key, or fallback.
    std::string get(const std::string& key, const std::string& fallback = "") const;
    // Returns the last value as a number (decimal, or 0x.. hexadecimal).
    long number(const std::string& key, long fallback) const;
    // Every option in order, for roles that act on a sequence of them.
    const std::vector<std::pair<std::string, std::string>>& all() const { return items_; }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

// Counters the line model keeps; roles may read them.
struct sim_counters {
    uint64_t rx_bytes = 0;       // data bytes korta sent (flow codes excluded when obeyed)
    uint64_t tx_bytes = 0;       // bytes sent to korta, flow codes included
    uint64_t dc3_sent = 0;       // stops of korta (DC3 or RTS drop)
    uint64_t dc1_sent = 0;
    uint64_t max_after_dc3 = 0;  // most characters that arrived after one stop
    uint64_t korta_dc1 = 0;      // flow codes korta sent while obeyed
    uint64_t korta_dc3 = 0;
    uint64_t max_ahead = 0;      // most characters korta seemed ahead of a strict line
                                 // (ncsim's own late reads count in too)
    uint64_t opens = 0;          // times korta opened its end (pseudo-terminal only;
                                 // looked at every millisecond)
    uint64_t flushes = 0;        // times korta flushed its input (pseudo-terminal only)
    int64_t first_arrival_ns = 0;
    int64_t last_arrival_ns = 0;
    int64_t stopped_ns = 0;      // time korta was held, from each stop to its release
    uint64_t max_written_after_dc3 = 0;  // most characters korta wrote after one stop had
                                         // been sent (what it wrote before is not counted,
                                         // however late ncsim read it)
    uint64_t excused_after_dc3 = 0;      // of all written after stops, those let off for
                                         // ncsim's own delay between its look and the stop
};

// The line as the controller sees it.
class sim_line {
public:
    // ---- sending to korta ----
    // Sends one byte at the character rate, waiting while korta holds the
    // controller with DC3 (when obeying). Returns false when stopping.
    bool send(uint8_t byte);
    bool send(const std::string& bytes);
    // Sends a flow code (or any byte) at once, ahead of the data and
    // regardless of korta's DC3.
    void send_now(uint8_t byte);

    // ---- receiving from korta ----
    // Returns the next byte of the controller's receive buffer, -1 after
    // timeout_ms without one, -2 when stopping.
    int recv(int timeout_ms);
    // Returns the number of bytes waiting in the receive buffer.
    size_t rx_waiting() const;
    // Runs the line model for ms milliseconds. Returns false when stopping.
    bool idle(int ms);
    // Runs the line model until deadline_ns (CLOCK_MONOTONIC), however
    // short the time left. Returns false when stopping.
    bool idle_until(int64_t deadline_ns);
    // Waits until korta has its end open. Returns false on timeout or stop.
    // A real device cannot tell; there this returns true at once.
    bool wait_open(int timeout_ms);
    // Waits until korta has closed its end again (pseudo-terminal only).
    bool wait_closed(int timeout_ms);

    // ---- flow control ----
    // The controller's own stops: DC3 (or RTS drop) and DC1 (or RTS raise).
    void stop_korta();
    void release_korta();
    bool korta_stopped() const;  // a stop is in force
    // Obeying korta's DC1/DC3: then they are flow codes, not data, and
    // send() waits while korta holds the controller.
    void set_obey(bool on, bool wait_first_dc1);
    bool held_by_korta() const;
    // Automatic stops at the receive buffer's high and low water marks.
    void set_auto_flow(bool on);

    // ---- state ----
    bool stop_requested() const;
    void request_stop();
    bool korta_open() const;
    bool sees_flushes() const;  // korta's input flushes can be seen (a pseudo-terminal)
    const sim_counters& counters() const;
    int64_t char_ns() const;  // one character on the wire
    long speed() const;
    // A command for standard input: handler gets the rest of the line.
    void add_command(const std::string& name, std::function<void(const std::string&)> handler);
    // A line for the final summary.
    void summary_add(const std::string& key, const std::string& value);
};

typedef int (*sim_role_fn)(sim_line& line, const sim_args& args);

// Registers a role under its name; one static object per role file.
struct sim_role_registrar {
    sim_role_registrar(const char* name, const char* help, sim_role_fn run);
};
