// The DOS entry: memory, file handles and the argument list from the PSP.
//
// The start-up (dos_start.S) calls dos_main with the segments set. DOS
// gives a program its whole memory block; it is cut down to the program's
// own size here, so that the handle table and the command interpreter of
// the operator console find room. The arguments come from the command tail
// in the PSP, split at blanks (a double-quoted word may hold blanks), and
// the program's own path from the end of its environment block.
#include "frame/entry.h"
#include "platform/dos/dos_sys.h"
#include "platform/hw.h"

extern "C" char __stack_top[];

namespace {

constexpr int kArgsMax = 40;
constexpr int kPathSize = 128;

char tail_text[128];
char program_path[kPathSize];
char* arg_list[kArgsMax + 1];

// Shrinks the program's memory block to the end of its data segment.
void memory_shrink(void)
{
    uint32_t data_end = reinterpret_cast<uintptr_t>(__stack_top);
    dos_regs r = dos_regs_for(0x4A00);
    r.es = dos_psp_segment;
    r.bx = static_cast<uint16_t>(dos_data_seg() - dos_psp_segment + (data_end + 15) / 16);
    dos_call(&r);
}

// Room for more open files than the 20 handles DOS gives every program:
// nested sub-program files stay open while their callers wait.
void handles_raise(void)
{
    dos_regs r = dos_regs_for(0x6700);
    r.bx = 40;
    dos_call(&r);
}

// The program's path follows the environment's strings, the NUL that ends
// them and a count word (DOS 3 and later).
void program_path_read(void)
{
    uint16_t env = plat_peek_word(dos_psp_segment, 0x2C);
    uint16_t at = 3;  // an empty environment: its NUL, then the count word
    if (plat_peek_byte(env, 0) != 0) {
        at = 0;
        while (at < 0x7FF0 && plat_peek_word(env, at) != 0)
            ++at;
        at += 4;
    }
    int16_t len = 0;
    for (uint8_t c; len < kPathSize - 1 && (c = plat_peek_byte(env, at + len)) != 0; ++len)
        program_path[len] = static_cast<char>(c);
    program_path[len] = '\0';
}

int arguments_split(void)
{
    uint8_t tail_len = plat_peek_byte(dos_psp_segment, 0x80);
    if (tail_len > 126)
        tail_len = 126;
    uint16_t i = 0;
    for (; i < tail_len; ++i) {
        char c = static_cast<char>(plat_peek_byte(dos_psp_segment, 0x81 + i));
        if (c == '\r')
            break;
        tail_text[i] = c;
    }
    tail_text[i] = '\0';

    int argc = 0;
    arg_list[argc++] = program_path;
    char* read = tail_text;
    while (argc < kArgsMax) {
        while (*read == ' ' || *read == '\t')
            ++read;
        if (*read == '\0')
            break;
        char* word = read;
        char* write = read;
        bool quoted = false;
        for (; *read != '\0' && (quoted || (*read != ' ' && *read != '\t')); ++read) {
            if (*read == '"')
                quoted = !quoted;
            else
                *write++ = *read;
        }
        if (*read != '\0')
            ++read;
        *write = '\0';
        arg_list[argc++] = word;
    }
    arg_list[argc] = nullptr;
    return argc;
}

// DOS before 3.3 lacks the program path in the environment and the
// handle count service: such a DOS gets a message and exit code 1.
void dos_version_require(void)
{
    dos_regs r = dos_regs_for(0x3000);
    dos_intr(0x21, &r);
    uint16_t major = r.ax & 0xFF, minor = r.ax >> 8;
    if (major > 3 || (major == 3 && minor >= 30))
        return;
    static const char message[] = "korta needs MS-DOS 3.3 or later\r\n";
    dos_regs w = dos_regs_for(0x4000);
    w.bx = 2;
    w.cx = sizeof message - 1;
    w.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(message));
    dos_call(&w);
    dos_regs leave = dos_regs_for(0x4C01);
    for (;;)
        dos_intr(0x21, &leave);
}

}  // namespace

extern "C" [[noreturn]] void dos_main(void)
{
    dos_version_require();
    memory_shrink();
    handles_raise();
    program_path_read();
    int argc = arguments_split();
    korta_main(argc, arg_list);
}
