// The host line over the network: a serial device server reached by TCP,
// either speaking RFC 2217 (rfc2217://HOST:PORT, the Telnet Com Port
// Control Option, as ser2net's telnet(rfc2217) accepter does) or passing
// the bytes unchanged to a port with fixed settings (tcp://HOST:PORT).
//
// It is one more back end behind the shared part of the host line
// (line/host_port.h), beside termios: korta's own pacing, DC1/DC3 and
// RTS/CTS rules run unchanged, with the data passed through untouched, so
// the controller's DC1 and DC3 reach korta as on a local line. Over RFC
// 2217 the remote UART gets the speed and character format of -b and -z,
// DTR and RTS follow korta's, DSR and CTS come from the server's modem
// state reports and its line errors count as local ones.
#pragma once

#include <stdint.h>

struct line_config;

// Returns true when name is a network line form (rfc2217:// or tcp://).
bool host_net_line(const char* name);

// Opens the channel over the network line name (a form host_net_line
// accepts). Returns 0, or -1 after the message.
int16_t host_net_open(int16_t channel, line_config* config, const char* name);
