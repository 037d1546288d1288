// The PC-98 line driver: the built-in 8251A (channel 0, clocked by the 8253
// counter 2) and the two 8251A channels of a serial expansion board (1 and
// 2, at their board's own speed), with the receive interrupt through the
// two cascaded 8259A.
//
// line_open_pc98 (line/line.h) programs the channel and installs the six
// line operations, which follow the ring and flow rules of line/port_ctl.h
// with this driver's register work. Received bytes come in through the
// channel's interrupt service.
#pragma once

#include <stdint.h>

// The interrupt service of an open channel: acknowledges the 8259A, then
// takes every byte the 8251A holds. Called by the channel's vector entry.
void line_isr_pc98(int16_t channel);

// The receive step for one byte, with the status that announced it. Called
// by line_isr_pc98.
void rx_byte_pc98(int16_t channel, uint8_t status);

// The I/O recovery delay after a write of the open and close sequences
// (three reads of port 0x5F). Called by the open and the close.
void io_delay(void);
