// STACK.EXE: moves bytes between a file and the memory above the program,
// for measuring another program's stack in DOSBox. DOS loads the programs
// of one batch at the same place, so a run of this one before and after
// KORTA.EXE reaches KORTA.EXE's data segment at a fixed distance from this
// program's own PSP: "fill" first lays a known pattern over its stack,
// "dump" afterwards saves its data segment, and the depth the stack
// reached is where the pattern is broken.
//
//   STACK fill PARAGRAPHS OFFSET FILE   FILE's bytes into memory
//   STACK dump PARAGRAPHS OFFSET BYTES FILE   memory into FILE
//
// PARAGRAPHS counts from this program's PSP; every number is decimal.
// Ends with exit code 0, or 1 on bad arguments or a failed DOS call.
#include "frame/entry.h"
#include "platform/dos/dos_sys.h"
#include "platform/platform.h"

namespace {

// Returns the decimal value of text, or -1 when it is not a number.
int32_t number_of(const char* text)
{
    int32_t value = 0;
    if (*text == '\0')
        return -1;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9' || value > 0x10000)
            return -1;
        value = value * 10 + (*text - '0');
    }
    return value;
}

uint16_t offset_of(const char* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

// Opens (3D02h) or creates (3C00h) name. Returns the handle or -1.
int32_t file_open(const char* name, uint16_t ax)
{
    dos_regs r = dos_regs_for(ax);
    r.dx = offset_of(name);
    r.cx = 0;
    return dos_call(&r) == 0 ? r.ax : -1;
}

// Reads (3Fh) or writes (40h) bytes at segment:offset. Returns the count
// moved, or -1.
int32_t far_transfer(uint16_t ax, uint16_t handle, uint16_t segment, uint16_t offset,
                     uint16_t bytes)
{
    dos_regs r = dos_regs_for(ax);
    r.bx = handle;
    r.cx = bytes;
    r.dx = offset;
    r.ds = segment;
    return dos_call(&r) == 0 ? r.ax : -1;
}

int16_t probe(int argc, char** argv)
{
    bool fill = argc == 5 && argv[1][0] == 'f';
    bool dump = argc == 6 && argv[1][0] == 'd';
    if (!fill && !dump)
        return 1;
    int32_t paragraphs = number_of(argv[2]);
    int32_t offset = number_of(argv[3]);
    if (paragraphs < 0 || offset < 0 || offset > 0xFFFF)
        return 1;
    // A fill takes as much of the file as fits in the segment.
    int32_t bytes = dump ? number_of(argv[4]) : 0x10000 - offset;
    if (bytes > 0xFFFF)
        bytes = 0xFFFF;
    if (bytes < 0 || offset + bytes > 0x10000)
        return 1;
    const char* name = argv[dump ? 5 : 4];
    int32_t handle = file_open(name, fill ? 0x3D00 : 0x3C00);
    if (handle < 0)
        return 1;
    uint16_t segment = static_cast<uint16_t>(dos_psp_segment + paragraphs);
    int32_t moved = far_transfer(fill ? 0x3F00 : 0x4000, static_cast<uint16_t>(handle), segment,
                                 static_cast<uint16_t>(offset), static_cast<uint16_t>(bytes));
    dos_regs close = dos_regs_for(0x3E00);
    close.bx = static_cast<uint16_t>(handle);
    dos_call(&close);
    return moved < 0 || (dump && moved != bytes) ? 1 : 0;
}

}  // namespace

[[noreturn]] void korta_main(int argc, char** argv) { plat_exit(probe(argc, argv)); }
