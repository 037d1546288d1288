/* KORTA.EXE: a small-model MS-DOS program.

   The file is an MZ header followed by the code segment and the initialised
   part of the data segment. Code runs at CS:0000 in one segment of at most
   64 KB; constants, data, zeroed data and the stack share a second segment
   (DS = ES = SS), also at most 64 KB, that starts at the paragraph after the
   code. Both segments start at address 0 of their own, so the two address
   ranges overlap in the linked image and are placed apart by load address.
   The header needs no relocations: the start-up takes the data segment from
   SS, which DOS loads from the header. */

OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

/* Measured use in DOSBox: about 700 bytes, and 80 more for each nested
   sub-program call, 2 KB at the deepest nesting (the DOSBox test nesting_16
   measures it); the rest is margin. The build may set it. */
STACK_SIZE = DEFINED(KORTA_STACK_SIZE) ? KORTA_STACK_SIZE : 0x1000;
HEADER_SIZE = 32;

SECTIONS
{
  /* Keep offset 0 of each segment free, so no object has a null address. */
  .text 0 : AT(HEADER_SIZE)
  {
    LONG(0) LONG(0) LONG(0) LONG(0)
    KEEP(*(.text.start))
    *(.text .text.*)
    . = ALIGN(16);
  }
  __code_size = SIZEOF(.text);
  __code_paras = __code_size / 16;

  .data 0 : AT(HEADER_SIZE + __code_size)
  {
    LONG(0) LONG(0) LONG(0) LONG(0)
    *(.rodata .rodata.*)
    *(.data .data.*)
    . = ALIGN(16);
  }
  __data_file_size = SIZEOF(.data);

  .bss (NOLOAD) : ALIGN(16)
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }

  .stack (NOLOAD) : ALIGN(16)
  {
    . += STACK_SIZE;
    __stack_top = .;
  }
  __data_size = __stack_top;

  __file_size = HEADER_SIZE + __code_size + __data_file_size;
  __extra_paras = (__data_size - __data_file_size + 15) / 16;

  /* The MZ header, at file offset 0. */
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                      /* signature "MZ" */
    SHORT(__file_size % 512)           /* bytes in the last page */
    SHORT((__file_size + 511) / 512)   /* pages of 512 bytes */
    SHORT(0)                           /* relocation entries */
    SHORT(HEADER_SIZE / 16)            /* header paragraphs */
    SHORT(__extra_paras)               /* paragraphs needed beyond the file */
    SHORT(__extra_paras)               /* and no more */
    SHORT(__code_paras)                /* SS, relative to the load segment */
    SHORT(__stack_top)                 /* SP */
    SHORT(0)                           /* checksum, unused */
    SHORT(_start)                      /* IP */
    SHORT(0)                           /* CS, relative to the load segment */
    SHORT(0x1C)                        /* relocation table offset */
    SHORT(0)                           /* overlay number */
    . = HEADER_SIZE;
  }

  /* Nothing runs static constructors: there must be none. */
  .constructors 0 (NOLOAD) : { *(.init_array*) *(.fini_array*) *(.ctors*) *(.dtors*) }

  /* Nor is there a global offset table or thread-local storage. */
  .unexpected 0 (NOLOAD) : { *(.got) *(.got.plt) *(.igot.plt) *(.iplt) *(.tdata*) *(.tbss*) }

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}

ASSERT(SIZEOF(.constructors) == 0, "KORTA.EXE: a static object needs a constructor")
ASSERT(SIZEOF(.unexpected) == 0, "KORTA.EXE: position-independent code or thread-local data")
ASSERT(__code_size <= 0x10000, "KORTA.EXE: code is larger than one 64 KB segment")
/* The stack pointer starts at __stack_top: it must stay below 64 KB. */
ASSERT(__data_size < 0x10000, "KORTA.EXE: data and stack are larger than one 64 KB segment")
