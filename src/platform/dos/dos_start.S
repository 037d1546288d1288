# Start-up and the register-level entries of the DOS build.
#
#   _start              the program entry: processor check, segments, stack,
#                       zeroed data, main
#   dos_intr            a software interrupt with every register from a record
#   dos_exec            DOS load-and-execute, keeping SS:ESP across the call
#   dos_trap_iret       an interrupt handler that returns at once
#   dos_service_stubN   interrupt entries that run a C++ service routine on a
#                       private stack in the program's data segment
#
# The compiled code is 16-bit real-mode code with 32-bit registers: it needs
# DS = ES = SS, the direction flag clear and the high word of ESP zero.

        .code16

        .set SERVICE_SLOTS, 3
        .set SERVICE_STACK, 512

        .section .text.start, "ax", @progbits
        .globl _start
_start:
        cld
        # An 8086 keeps flag bits 12-15 set, a 286 in real mode keeps 12-14
        # clear; only a 386 or later can change both. Until this passes,
        # only 8086 instructions run.
        pushfw
        popw    %cx
        movw    %cx, %ax
        andw    $0x0FFF, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        andw    $0xF000, %ax
        cmpw    $0xF000, %ax
        je      not_386
        movw    %cx, %ax
        orw     $0x7000, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        testw   $0x7000, %ax
        jz      not_386
        pushw   %cx
        popfw
        movw    %ds, %bx                # DOS enters with DS = ES = the PSP
        movw    %ss, %ax                # SS is the data segment (header)
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %cs:dos_data_segment
        cli
        movw    %ax, %ss
        movl    $__stack_top, %esp
        sti
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        movw    %bx, dos_psp_segment
        calll   dos_main
        movw    $0x4CFF, %ax            # dos_main does not return
        int     $0x21

not_386:
        pushw   %cx
        popfw
        pushw   %cs
        popw    %ds
        movw    $not_386_message, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4C01, %ax
        int     $0x21
not_386_message:
        .ascii  "korta needs an 80386 or later processor\r\n$"

        .text
        .globl dos_data_segment
dos_data_segment:
        .word   0                       # kept in the code segment for the
                                        # interrupt entries

# void dos_intr(uint8_t number, dos_regs* r): loads AX BX CX DX SI DI BP DS ES
# from r, raises interrupt `number`, stores them and the flags back into r.
        .globl dos_intr
dos_intr:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %ds
        pushw   %es
        movb    24(%esp), %al
        movb    %al, %cs:intr_number
        jmp     1f                      # the changed byte must not be prefetched
1:      movl    28(%esp), %esi
        movw    16(%si), %es
        pushw   14(%si)
        pushw   8(%si)
        movw    0(%si), %ax
        movw    2(%si), %bx
        movw    4(%si), %cx
        movw    6(%si), %dx
        movw    10(%si), %di
        movw    12(%si), %bp
        popw    %si
        popw    %ds
        .byte   0xCD                    # int imm8
intr_number:
        .byte   0x21
        pushw   %ds
        pushw   %si
        pushfw
        pushw   %ss
        popw    %ds
        movl    34(%esp), %esi
        movw    %ax, 0(%si)
        movw    %bx, 2(%si)
        movw    %cx, 4(%si)
        movw    %dx, 6(%si)
        movw    %di, 10(%si)
        movw    %bp, 12(%si)
        movw    %es, 16(%si)
        popw    18(%si)
        popw    8(%si)
        popw    14(%si)
        popw    %es
        popw    %ds
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        cld
        retl

# int dos_exec(const char* path, void* parameter_block): AX = 4B00h. Returns
# 0, or -1 when DOS could not run the program. DOS may lose SS:SP.
        .globl dos_exec
dos_exec:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movl    28(%esp), %edx
        movl    32(%esp), %ebx
        movw    %ss, %cs:exec_ss
        movl    %esp, %cs:exec_esp
        movw    $0x4B00, %ax
        int     $0x21
        cli
        movw    %cs:exec_ss, %ss
        movl    %cs:exec_esp, %esp
        sti
        sbbl    %eax, %eax
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        cld
        retl
exec_esp:
        .long   0
exec_ss:
        .word   0

        .globl dos_trap_iret
dos_trap_iret:
        iret

# One interrupt entry per service slot. The C++ side stores the routine in
# dos_service_entries[N] before it points a vector at dos_service_stubN.
        .macro SERVICE_STUB n
        .globl dos_service_stub\n
dos_service_stub\n:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movw    %cs:dos_data_segment, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movl    %esp, dos_service_saved + 8 * \n
        movw    %ss, dos_service_saved + 8 * \n + 4
        movw    %ax, %ss
        movl    $(dos_service_stacks + (\n + 1) * SERVICE_STACK), %esp
        cld
        calll   *dos_service_entries + 4 * \n
        lssl    dos_service_saved + 8 * \n, %esp
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        iret
        .endm

        SERVICE_STUB 0
        SERVICE_STUB 1
        SERVICE_STUB 2

        .data
        .globl dos_psp_segment
dos_psp_segment:
        .word   0
        .balign 4
        .globl dos_service_entries
dos_service_entries:
        .fill   SERVICE_SLOTS, 4, 0
dos_service_saved:
        .fill   SERVICE_SLOTS, 8, 0

        .bss
        .balign 16
dos_service_stacks:
        .fill   SERVICE_SLOTS * SERVICE_STACK, 1, 0

        .section .note.GNU-stack, "", @progbits
