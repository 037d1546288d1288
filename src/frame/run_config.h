// The run settings: one record for the whole run, filled from the command
// line before anything else happens and read by every module.
//
//   run_config          the settings record
//   file_names          the command line's file names, ended by a null entry
//   machine_code        the machine found at start-up (high byte counts)
//   parse_command_line  fills all three, or ends the process with a help text
//   show_help_ja/en     the two help texts (end the process with code 1)
//   read_number         the number an option letter is followed by
#pragma once

#include <stdint.h>

// The open configuration of a line driver.
struct line_config {
    int16_t direction;   // non-zero: send and obey the peer; 0: receive
    int32_t speed;       // bits per second; 0 keeps the speed, discards output
    uint16_t ring_size;  // receive ring bytes, a power of two
    int16_t flow;        // flow-control mode 0..3 (3 is stored back as 2)
    uint8_t format;      // 8251A mode byte / 8250 line control byte
};

// n <= 0 restarts the seconds timer and returns 0; n > 0 returns 1 once n
// seconds have passed since the restart, else 0.
typedef int16_t (*elapsed_check_fn)(int16_t n);

struct run_settings {
    int16_t channel;
    int16_t transfer_mode;  // 0 send, 1 receive, 99 server waiting
    int16_t file_count;
    elapsed_check_fn elapsed_check;
    line_config line_config_ibm;
    line_config line_config_pc98;
    int16_t a_block_size;
    int16_t comment_mode;   // 0 comments sent, 1 -k, 2 -K
    int16_t l_form;         // -m
    int16_t tape_feed;      // -t
    int16_t tape_code;      // 0 not fixed, 1 ASCII, 2 ISO, 3 EIA
    int16_t crlf;           // -f
    int16_t monitor;        // 0 progress, 1 echo and trace, 2 neither
    int16_t no_stop_code;   // -p
    int16_t a_server;       // -S
    int16_t b_server;       // -s
    int16_t protocol_a;     // -g -G -R
    int16_t flow;
    int16_t expand_subprograms;
    int16_t log_append;     // -l
};

enum { FILE_NAMES_MAX = 63 };

extern run_settings run_config;
extern const char* file_names[FILE_NAMES_MAX + 1];
extern uint16_t machine_code;

// File-name words of the command line beyond FILE_NAMES_MAX, not stored;
// the entry reports their number once the log is open.
extern int16_t file_names_ignored;

// 1: the DOS conventions ("/" begins options, the log is named by the full
// program path); 0: the POSIX ones. Taken from the host by
// run_config_reset; tests may change it.
extern int16_t dos_conventions;

// The tape codes of tape_code.
enum { TAPE_CODE_NONE = 0, TAPE_ASCII = 1, TAPE_ISO = 2, TAPE_EIA = 3 };

// Transfer modes of transfer_mode.
enum { MODE_SEND = 0, MODE_RECEIVE = 1, MODE_SERVER = 99 };

extern const char version_line[];  // "korta IBM/98 for NC Vr4.2\n"
extern const char version_tag[];   // "KORTA42"

// Fills run_config, file_names and machine_code from the command line and
// writes the version line, or ends the process through a help text.
// Called once by main.
void parse_command_line(int argc, char** argv);

// Write a help text to standard output and end the process with code 1.
[[noreturn]] void show_help_ja(void);
[[noreturn]] void show_help_en(void);

// Returns the number that begins at text (leading blanks skipped, radix 10
// or 16) and sets *end to the first character after it.
uint32_t read_number(const char* text, int16_t radix, const char** end);

// Puts every setting back to its default (for tests and for start-up).
void run_config_reset(void);
