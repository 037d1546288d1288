// What ncsim's main needs of the line model and the role table beyond the
// role interface of sim_line.h.
#pragma once

#include <string>

#include "sim_line.h"

// Opens the line from the options (a new pseudo-terminal pair, or
// --device=PATH) and applies --speed, --format, --flow, --buffer, --high,
// --low, --obey, --store, --trace. Returns the path korta is to open, or ""
// after a message on standard error.
std::string sim_open(const sim_args& args);

// Writes the summary to standard output and closes the line.
void sim_finish(int exit_code);

// Returns the role run function for name, or nullptr.
sim_role_fn sim_find_role(const std::string& name);

// Writes the registered roles with their help lines to standard error.
void sim_list_roles();

// Writes the line's options and the standard-input commands / one role's
// options and commands, one line each, to standard output. Called for
// --help and --help ROLE.
void sim_print_line_help();
void sim_print_role_help(const char* role, const char* summary);

// Returns "" when text names a format like 8N2, 7E1, 5O1.5; else a reason.
// Sets half_bits (one character in half bits) and parity (0 N, 1 E, 2 O,
// 3 M, 4 S).
std::string sim_parse_format(const std::string& text, int* half_bits, int* data_bits,
                             int* parity, int* stop_half_bits);

// Decodes hexadecimal byte text ("11 0d0a", "0x13") into bytes. Returns
// false on a character that is not hexadecimal or an odd digit count.
bool sim_parse_hex(const std::string& text, std::string* bytes);
