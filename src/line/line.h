// The line operations: the only way the transfer code reaches the serial
// line.
//
// The driver of the machine installs six operations into line_ops when line
// start-up opens the channel; none of them waits. Beside them stand the
// seconds timer of the run settings (run_config.elapsed_check), three
// helpers built on the operations, and the line error report.
//
//   line_getc line_putc line_rx_count line_tx_busy line_status line_close
//   line_drain line_write line_read line_error_report
//   line_open_host / line_open_pc98 / line_open_ibm   the drivers' opens
//   elapsed_check_host                                the host's timer
#pragma once

#include <stdint.h>

struct line_config;

struct line_operations {
    int16_t (*getc)(int16_t channel);
    int16_t (*putc)(int16_t channel, uint8_t byte);
    int16_t (*rx_count)(int16_t channel);
    int16_t (*tx_busy)(int16_t channel);
    int16_t (*status)(int16_t channel);
    void (*close)(int16_t channel, int16_t keep_dtr);
};

extern line_operations line_ops;

// Line status codes, in the order line_status tests them.
enum {
    LINE_OK = 0,
    LINE_PARITY = 1,
    LINE_OVERRUN = 2,
    LINE_FRAMING = 3,
    LINE_OVERFLOW = 4,
    LINE_DSR_OFF = 5
};

// Returns the oldest received byte 0..255, or -1 when none is waiting.
inline int16_t line_getc(int16_t channel) { return line_ops.getc(channel); }

// Returns 0 when the byte went to the transmitter, -1 when it cannot now.
inline int16_t line_putc(int16_t channel, uint8_t byte) { return line_ops.putc(channel, byte); }

// Returns the number of bytes waiting in the receive ring.
inline int16_t line_rx_count(int16_t channel) { return line_ops.rx_count(channel); }

// Returns 1 while the transmitter still holds a character, else 0.
inline int16_t line_tx_busy(int16_t channel) { return line_ops.tx_busy(channel); }

// Returns 4 overflow, 1 parity, 2 overrun, 3 framing, 5 DSR off, else 0.
inline int16_t line_status(int16_t channel) { return line_ops.status(channel); }

// Stops the channel; DTR stays up only when keep_dtr is non-zero.
inline void line_close(int16_t channel, int16_t keep_dtr) { line_ops.close(channel, keep_dtr); }

// Discards everything waiting in the receive ring.
void line_drain(void);

// Sends len bytes in order, polling the console after each refusal.
void line_write(const uint8_t* data, uint16_t len);

// Moves len bytes from the receive ring into buf without waiting.
void line_read(uint8_t* buf, uint16_t len);

// Returns the line status 1..5 after reporting it (unless quiet), or 0.
int16_t line_error_report(int16_t quiet);

// Non-zero once the device of the open channel has gone away for good (a
// USB adapter pulled out, a pseudo-terminal's far end closed); set by a
// host back end, cleared at its next open. The console poll ends the run.
extern int16_t line_gone;

// The drivers' open functions: 0 when the channel runs, -1 when not.
int16_t line_open_host(int16_t channel, line_config* config);
int16_t line_open_pc98(int16_t channel, line_config* config);
int16_t line_open_ibm(int16_t channel, line_config* config);

// The host back end's device path, for the banner ("" before an open).
const char* line_host_device(void);

// The seconds timer over the host's monotonic clock.
int16_t elapsed_check_host(int16_t n);

// The seconds timers of the PC-98 (calendar clock) and of the IBM family
// (BIOS tick count), installed by line start-up with their drivers.
int16_t elapsed_check_pc98(int16_t n);
int16_t elapsed_check_ibm(int16_t n);

// Names the host serial device directly (the --line= word), instead of the
// channel's place in the host's list of serial devices.
void line_host_set_device(const char* path);
