// The IBM-PC line driver: the 8250-compatible UART of the first or second
// serial port the BIOS lists (channels 0 and 1), its FIFO left off, with
// the interrupt through the master 8259A.
//
// line_open_ibm (line/line.h) programs the channel and installs the six
// line operations, which follow the ring and flow rules of line/port_ctl.h
// with this driver's register work. Received bytes and modem-status
// changes come in through the channel's interrupt service.
#pragma once

#include <stdint.h>

// The interrupt service of an open channel: serves the UART until it has
// nothing pending, then ends the interrupt. Called by the vector entry.
void line_isr_ibm(int16_t channel);

// The receive step for the byte the UART holds. Called by line_isr_ibm.
void rx_byte_ibm(int16_t channel);
