// Running a command line through the command interpreter named by COMSPEC.
//
// The text goes to the interpreter as the command tail "<switch>c <text>"
// with a carriage return, where <switch> is DOS's switch character; an empty
// text gives an empty tail, and the interpreter then stays until the
// operator leaves it. The program's memory block was cut to its own size at
// start-up, so DOS has room to load the interpreter.
#include "platform/dos/dos_sys.h"
#include "platform/hw.h"
#include "platform/platform.h"

#include <string.h>

namespace {

// The exec parameter block of DOS function 4B00h.
struct __attribute__((packed)) exec_block {
    uint16_t environment;  // 0: a copy of this program's environment
    uint16_t tail_offset, tail_segment;
    uint16_t fcb1_offset, fcb1_segment;
    uint16_t fcb2_offset, fcb2_segment;
};

char interpreter[128];
char command_tail[128];
unsigned char empty_fcb[16];

// Copies the value of COMSPEC from the environment into interpreter.
// Returns 0, or -1 when it is not set.
int16_t comspec_find(void)
{
    static const char name[] = "COMSPEC=";
    uint16_t env = plat_peek_word(dos_psp_segment, 0x2C);
    uint16_t at = 0;
    while (at < 0x7FF0 && plat_peek_byte(env, at) != 0) {
        uint16_t i = 0;
        while (name[i] != '\0' && plat_peek_byte(env, at + i) == static_cast<uint8_t>(name[i]))
            ++i;
        if (name[i] == '\0') {
            uint16_t len = 0;
            for (uint8_t c; len < sizeof interpreter - 1 && (c = plat_peek_byte(env, at + i + len)) != 0;
                 ++len)
                interpreter[len] = static_cast<char>(c);
            interpreter[len] = '\0';
            return len > 0 ? 0 : -1;
        }
        while (plat_peek_byte(env, at) != 0)
            ++at;
        ++at;
    }
    return -1;
}

char switch_character(void)
{
    dos_regs r = dos_regs_for(0x3700);
    if (dos_call(&r) != 0 || (r.ax & 0xFF) != 0)
        return '/';
    return static_cast<char>(r.dx & 0xFF);
}

// Builds the tail: a length byte, the text and a carriage return.
void tail_build(const char* text)
{
    uint16_t len = static_cast<uint16_t>(strlen(text));
    while (len > 0 && (text[len - 1] == '\r' || text[len - 1] == '\n'))
        --len;
    uint16_t at = 1;
    if (len > 0) {
        command_tail[at++] = switch_character();
        command_tail[at++] = 'c';
        command_tail[at++] = ' ';
        uint16_t room = static_cast<uint16_t>(sizeof command_tail - 2 - at);
        if (len > room)
            len = room;
        memcpy(command_tail + at, text, len);
        at = static_cast<uint16_t>(at + len);
    }
    command_tail[0] = static_cast<char>(at - 1);
    command_tail[at] = '\r';
}

}  // namespace

void plat_run_command(const char* text)
{
    if (comspec_find() != 0)
        return;
    tail_build(text);
    dos_flush_all();
    uint16_t data = dos_data_seg();
    uint16_t fcb = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(empty_fcb));
    exec_block block{0,
                     static_cast<uint16_t>(reinterpret_cast<uintptr_t>(command_tail)), data,
                     fcb, data, fcb, data};
    dos_exec(interpreter, &block);
}
