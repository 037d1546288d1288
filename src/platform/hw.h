// Direct access to the PC hardware, the BIOS and DOS, for the line drivers
// and machine detection.
//
// The drivers program the serial chips and interrupt controllers through
// single-byte port input and output, guard their critical steps by turning
// the processor interrupt flag off and back on, install their interrupt
// service entries into the vector table, read the BIOS data areas and call
// the few BIOS and DOS services that machine detection and the seconds
// timers need. A DOS build serves this with the real instructions; a POSIX
// build without the hardware answers "nothing there"; the test build serves
// it with a simulated PC.
//
//   ports       plat_port_in, plat_port_out, plat_port_in_word
//   interrupts  plat_irq_save_disable, plat_irq_restore, plat_irq_enable,
//               plat_irq_disable
//   vectors     plat_vector_get, plat_vector_set, plat_vector_install
//   memory      plat_peek_byte, plat_peek_word (real-mode segment:offset)
//   services    plat_dosv_font_query, plat_dos_dbcs_table, plat_ax_video_query,
//               plat_j3100_video_query, plat_pc98_calendar_read
#pragma once

#include <stdint.h>

// ---- ports --------------------------------------------------------------

// Returns the byte read from an I/O port.
uint8_t plat_port_in(uint16_t port);

// Writes a byte to an I/O port.
void plat_port_out(uint16_t port, uint8_t value);

// Returns the 16-bit word read from an I/O port (one word access).
uint16_t plat_port_in_word(uint16_t port);

// ---- processor interrupt flag -------------------------------------------

// Disables processor interrupts; returns the flags to give plat_irq_restore.
uint16_t plat_irq_save_disable(void);

// Puts the interrupt flag back as it was in flags.
void plat_irq_restore(uint16_t flags);

// Enables processor interrupts (sti); used inside a service routine.
void plat_irq_enable(void);

// Disables processor interrupts (cli).
void plat_irq_disable(void);

// ---- interrupt vectors --------------------------------------------------

// The service entry of one channel: a plain function that the platform
// wraps in an interrupt routine (all registers saved, the program's data
// segment loaded, return from interrupt).
typedef void (*plat_service_entry)(void);

// Reads interrupt vector number `vector` as segment and offset.
void plat_vector_get(uint8_t vector, uint16_t* segment, uint16_t* offset);

// Writes segment and offset into interrupt vector number `vector`.
void plat_vector_set(uint8_t vector, uint16_t segment, uint16_t offset);

// Points interrupt vector number `vector` at the wrapped service entry.
void plat_vector_install(uint8_t vector, plat_service_entry entry);

// ---- real-mode memory ---------------------------------------------------

// Returns the byte at segment:offset.
uint8_t plat_peek_byte(uint16_t segment, uint16_t offset);

// Returns the little-endian word at segment:offset.
uint16_t plat_peek_word(uint16_t segment, uint16_t offset);

// ---- BIOS and DOS services ----------------------------------------------

// The registers a service hands back.
struct plat_regs {
    uint16_t ax;
    uint16_t bx;
    uint16_t dx;
    uint16_t si;
    uint16_t ds;
    uint16_t es;
    uint8_t carry;  // 1 when the carry flag came back set
};

// Interrupt 15h, AX = 5000h, BX = 0100h, DX = 1010h, BP = 0, ES = 0: the
// DOS/V font service. Fills out with AX, BX, ES and the carry.
void plat_dosv_font_query(plat_regs* out);

// Interrupt 21h, AX = 6300h, DS = 0, SI = 0: the DOS DBCS lead-byte table.
// Fills out with DS and SI.
void plat_dos_dbcs_table(plat_regs* out);

// Interrupt 10h, AX = 5001h: the AX video BIOS. Fills out with AX and BX.
void plat_ax_video_query(plat_regs* out);

// Interrupt 10h, AH = 88h, BX = 0, ES = 0: the J-3100 video BIOS. Fills out
// with BX and ES.
void plat_j3100_video_query(plat_regs* out);

// Interrupt 1Ch, AH = 00h: the PC-98 calendar clock. Stores its six BCD
// bytes (year, month and weekday, day, hour, minute, second) in date.
void plat_pc98_calendar_read(uint8_t date[6]);
