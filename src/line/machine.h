// Machine detection: which family of DOS machine this is, found once at
// start-up from the BIOS data areas, a few BIOS and DOS services and two
// ports, without changing anything.
//
// The machine code's high byte names the machine: 0x98 NEC PC-98; 'V'/'v'
// DOS/V in Japanese/English mode, 'A'/'a' AX, 'J'/'j' J-3100, 'e' another
// IBM-PC compatible (these carry the BIOS video mode in the low byte);
// 0xD4 a further family known by its ports; 0x00 not recognised. The seven
// probes are the steps of detect_machine, each a small answer of its own.
#pragma once

#include <stdint.h>

// Returns the machine code: the host's own when it has one, else probed.
// Called once by the command-line parser.
uint16_t detect_machine(void);

// 1 when the IBM BIOS data area is there (keyboard buffer or port list).
int16_t probe_ibm(void);

// 1 when the DOS/V font service answers.
int16_t probe_dosv(void);

// 'V' (DBCS table with ranges), 'v' (empty table) or 'e' (no table).
int16_t probe_dosv_language(void);

// 'A' or 'a' from the AX video BIOS, or 0.
int16_t probe_ax(void);

// 'J' or 'j' from the J-3100 video BIOS and video mode, or 0.
int16_t probe_j3100(void);

// 1 when the PC-98 keyboard buffer or screen settings are consistent.
int16_t probe_pc98(void);

// 1 when ports 0x30 and 0x20E answer as the further family's do.
int16_t probe_port30(void);
