// The register-level entries of the DOS build (dos_start.S) and the few
// values the start-up keeps.
//
// dos_intr raises any software interrupt with all general and segment
// registers taken from a dos_regs record and written back into it; the
// platform's DOS and BIOS calls are built on it. dos_exec runs a program
// through DOS, which may lose the stack pointer on the way.
#pragma once

#include <stdint.h>

struct dos_regs {
    uint16_t ax, bx, cx, dx, si, di, bp, ds, es;
    uint16_t flags;  // as the interrupt left them
};

enum { DOS_CARRY = 0x0001, DOS_ZERO = 0x0040 };

extern "C" {
// Raises interrupt number with the registers of r; fills r with the results.
void dos_intr(uint8_t number, dos_regs* r);
// DOS load and execute (4B00h) of path with the parameter block; 0 or -1.
int32_t dos_exec(const char* path, void* parameter_block);
// An interrupt handler that returns at once.
void dos_trap_iret(void);
// The program's PSP segment, set by the start-up.
extern uint16_t dos_psp_segment;
}

// The program's data segment (DS = ES = SS).
inline uint16_t dos_data_seg(void)
{
    uint16_t segment;
    asm("movw %%ds, %0" : "=r"(segment));
    return segment;
}

// The code segment, for interrupt vectors.
inline uint16_t dos_code_segment(void)
{
    uint16_t segment;
    asm("movw %%cs, %0" : "=r"(segment));
    return segment;
}

// Returns a record with every segment register set to the data segment.
dos_regs dos_regs_for(uint16_t ax);

// Calls DOS (interrupt 21h). Returns 0, or -1 when the carry came back set.
int16_t dos_call(dos_regs* r);

// Code-segment offset of a function, for interrupt vectors.
inline uint16_t dos_code_offset(void (*function)(void))
{
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(function));
}

// Writes out the buffered standard output and every file open for writing.
// Called before the process ends or runs another program.
void dos_flush_all(void);

// Closes and removes the scratch file, if one is open. Called at the end.
void dos_scratch_remove(void);
