// A DOS program that drives the DOS platform layer on its own, for the
// DOSBox tests: it writes what each platform function gave to standard
// output (redirected to a file by the test's batch), and ends with exit
// code 3 through plat_exit.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame/entry.h"
#include "platform/hw.h"
#include "platform/platform.h"

namespace {

char say_buffer[256];

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

void say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int len = vsnprintf(say_buffer, sizeof say_buffer, format, args);
    va_end(args);
    plat_stdout_write(say_buffer, static_cast<uint16_t>(len));
}

volatile uint16_t service_calls;

void count_service(void) { service_calls = static_cast<uint16_t>(service_calls + 1); }

// Raises the software interrupt 0x61 with known values in the registers the
// entry must keep. Returns 1 when they all came back.
int16_t raise_service(void)
{
    uint32_t ebx = 0x12345678, esi = 0x0BADF00D, edi = 0x00C0FFEE;
    uint32_t ebx_after, esi_after, edi_after;
    asm volatile("int $0x61"
                 : "=b"(ebx_after), "=S"(esi_after), "=D"(edi_after)
                 : "b"(ebx), "S"(esi), "D"(edi)
                 : "memory");
    return ebx_after == ebx && esi_after == esi && edi_after == edi ? 1 : 0;
}

void check_arguments(int argc, char** argv)
{
    say("argc=%d\n", argc);
    for (int i = 1; i < argc; ++i)
        say("argv[%d]=<%s>\n", i, argv[i]);
    const char* base = strrchr(argv[0], '\\');
    say("program=%s full=%d\n", base != nullptr ? base + 1 : argv[0],
        argv[0][1] == ':' && argv[0][2] == '\\' ? 1 : 0);
}

void check_files(void)
{
    int16_t out = plat_file_open("WRITTEN.TXT", PLAT_WRITE);
    plat_file_write(out, "one\ntwo\n", 8);
    say("close=%d\n", plat_file_close(out));
    int16_t more = plat_file_open("WRITTEN.TXT", PLAT_APPEND);
    plat_file_write(more, "three\n", 6);
    plat_file_close(more);

    int16_t in = plat_file_open("INPUT.TXT", PLAT_READ);
    char line[16];
    int16_t len;
    while ((len = plat_file_gets(in, line, sizeof line)) >= 0)
        say("gets %d <%s>\n", len, line);
    plat_file_rewind(in);
    char all[64];
    len = plat_file_read(in, all, sizeof all);
    all[len] = '\0';
    // The end of the text is not a read error.
    say("read %d failed=%d\n", len, plat_file_read_failed(in));
    plat_file_close(in);

    say("size=%ld missing=%ld\n", static_cast<long>(plat_file_size("INPUT.TXT")),
        static_cast<long>(plat_file_size("NOSUCH.TXT")));
    say("open missing=%d\n", plat_file_open("NOSUCH.TXT", PLAT_READ));

    // The directory's order is the host's: sort the names before showing.
    char names[4][13];
    int16_t found = 0;
    for (int16_t r = plat_find_first("*.DAT", names[0], 13); r == 0 && found < 3;
         r = plat_find_next(names[found], 13)) {
        ++found;
        for (int16_t i = found - 1; i > 0 && strcmp(names[i - 1], names[i]) > 0; --i) {
            char swap[13];
            strcpy(swap, names[i]);
            strcpy(names[i], names[i - 1]);
            strcpy(names[i - 1], swap);
        }
    }
    for (int16_t i = 0; i < found; ++i)
        say("found %s\n", names[i]);
    say("found=%d in SUB=%d\n", found, plat_find_first("SUB\\*.*", names[0], 13) == 0 ? 1 : 0);
    say("sub name=%s\n", names[0]);
}

// Shows what a file holds (its first line).
void say_content(const char* label, const char* name)
{
    char line[16] = "-";
    int16_t in = plat_file_open(name, PLAT_READ);
    if (in >= 0) {
        int16_t len = plat_file_gets(in, line, sizeof line);
        line[len > 0 && line[len - 1] == '\n' ? len - 1 : len < 0 ? 0 : len] = '\0';
        plat_file_close(in);
    }
    say("%s %s=<%s>\n", label, name, line);
}

// A new file beside its target, put in place over the old one; a
// placement that fails once the old file has been moved aside; the names
// a peer may not use.
void check_put_in_place(void)
{
    int16_t old = plat_file_open("OLD.TXT", PLAT_WRITE);
    plat_file_write(old, "old\n", 4);
    plat_file_close(old);
    char name[32], in_sub[32], moved[32];
    int16_t fresh = plat_beside_create("OLD.TXT", 1, name, sizeof name);
    say("beside=%s\n", fresh >= 0 ? name : "-");
    plat_file_write(fresh, "new\n", 4);
    int16_t committed = plat_file_commit(fresh);
    say("commit=%d close=%d\n", committed, plat_file_close(fresh));
    int16_t replaced = plat_beside_place("OLD.TXT", 0, moved, sizeof moved);
    say("replace=%d left=%d\n", replaced, plat_name_kind(name));
    say_content("replaced", "OLD.TXT");
    plat_beside_end();

    int16_t sub = plat_beside_create("SUB\\X.TXT", 0, in_sub, sizeof in_sub);
    say("sub=%s\n", sub >= 0 ? in_sub : "-");
    plat_file_close(sub);
    int16_t removed = plat_beside_remove();
    say("remove=%d again=%d\n", removed, plat_beside_remove());
    plat_beside_end();

    int16_t second = plat_beside_create("OLD.TXT", 0, name, sizeof name);
    plat_file_close(second);
    say("second=%s new_only=%d\n", name, plat_beside_place("OLD.TXT", 1, moved, sizeof moved));
    say("renamed=%d\n", plat_beside_place("NEW.TXT", 1, moved, sizeof moved));
    plat_beside_end();

    // The new file gone before it is put in place: the old one, moved
    // aside first, comes back under its name.
    int16_t third = plat_beside_create("OLD.TXT", 1, name, sizeof name);
    plat_file_close(third);
    plat_beside_remove();
    int16_t failed = plat_beside_place("OLD.TXT", 0, moved, sizeof moved);
    say("failed=%d moved=<%s>\n", failed, moved);
    say_content("kept", "OLD.TXT");
    plat_beside_end();

    say("base %s %s %s\n", plat_name_base("C:\\NC\\O1.NC"), plat_name_base("A:O2.NC"),
        plat_name_base("O3.NC"));
    const char* const kinds[] = {"NOSUCH.TXT", "OLD.TXT",      "SUB",    "CON",    "nul.txt",
                                 "COM1",       "LPT9.NC",      "AUX.",   "CLOCK$", "COM0",
                                 "CONSOLE",    "VERYLONGNAME", "A.TOOL", "*.DAT",  "SUB\\NC1.TXT"};
    for (const char* kind : kinds)
        say("kind %s=%d\n", kind, plat_name_kind(kind));
}

// The scratch file: written, read back, one at a time, gone once closed;
// the one left open at the end goes with the process. The plain-file open
// takes a file of the directory and nothing else.
void check_scratch(void)
{
    int16_t scratch = plat_file_scratch();
    plat_file_write(scratch, "snap\n", 5);
    int16_t second = plat_file_scratch();
    int16_t rewound = plat_file_rewind(scratch);
    char line[16];
    int16_t len = plat_file_gets(scratch, line, sizeof line);
    say("scratch=%d second=%d named=%d rewind=%d gets %d <%s>\n", scratch >= 0, second,
        plat_name_kind("KORTA000.SNP"), rewound, len, line);
    plat_file_close(scratch);
    say("scratch gone=%d\n", plat_name_kind("KORTA000.SNP"));
    int16_t local = plat_file_open_local("INPUT.TXT");
    say("local file=%d con=%d sub=%d dir=%d missing=%d\n", local >= 0,
        plat_file_open_local("CON"), plat_file_open_local("SUB\\NC1.TXT"),
        plat_file_open_local("SUB"), plat_file_open_local("NOSUCH.TXT"));
    plat_file_close(local);
    plat_file_write(plat_file_scratch(), "left open\n", 10);
}

void check_format(void)
{
    say("fmt <%5s|%-4s|%03d|%02X|%02d|%ld|%c|%%|%d>\n", "ab", "x", 7, 0xAB, 5, -123456L, 'Q', -32768);
    char small[6];
    int n = snprintf(small, sizeof small, "%s", "truncated");
    say("small <%s> %d\n", small, n);
}

void check_strings(void)
{
    const char* text = "abcabd";
    char moved[] = "123456";
    memmove(moved + 2, moved, 4);
    char back[] = "123456";
    memmove(back, back + 2, 4);
    char filled[4];
    memset(filled, 'x', sizeof filled - 1);
    filled[3] = '\0';
    say("strstr %d %d %d\n", static_cast<int>(strstr(text, "abd") - text), strstr(text, "") == text,
        strstr("ab", "abc") == nullptr);
    say("strncmp %d %d strcmp %d %d\n", strncmp("abcd", "abce", 3), strncmp("abcd", "abce", 4) < 0,
        strcmp("a", "ab") < 0, strcmp("same", "same"));
    say("strchr %d %d strrchr %d\n", static_cast<int>(strchr(text, '\0') - text),
        strchr(text, 'z') == nullptr, static_cast<int>(strrchr("a\\b\\c", '\\') - "a\\b\\c"));
    say("memmove %s %s memcmp %d %d\n", moved, back, memcmp("\x80", "\x01", 1) > 0,
        memcmp("abc", "abc", 3));
    say("memset %s strlen %d\n", filled, static_cast<int>(strlen(text)));
}

void check_memory(void)
{
    void* ring = malloc(4096);
    void* second = malloc(4096);
    free(ring);
    void* again = malloc(4096);
    say("heap %d %d %d\n", ring != nullptr, second == nullptr, again == ring);
    free(again);
}

void check_hardware(void)
{
    say("bios com1=%04X com2=%04X lpt1=%04X kbd=%04X/%04X\n", plat_peek_word(0x40, 0),
        plat_peek_word(0x40, 2), plat_peek_word(0x40, 8), plat_peek_word(0x40, 0x80),
        plat_peek_word(0x40, 0x82));
    uint16_t flags = plat_irq_save_disable();
    uint16_t inside = plat_irq_save_disable();
    plat_irq_restore(flags);
    say("irq before=%d inside=%d\n", (flags & 0x200) != 0, (inside & 0x200) != 0);
    plat_port_out(0x3FF, 0x5A);  // the 8250 scratch register
    say("scratch=%02X\n", plat_port_in(0x3FF));

    uint16_t segment, offset;
    plat_vector_get(0x61, &segment, &offset);
    plat_vector_install(0x61, count_service);
    int16_t kept = raise_service();
    kept = static_cast<int16_t>(kept & raise_service());
    plat_vector_set(0x61, segment, offset);
    say("service calls=%d kept=%d\n", service_calls, kept);
}

void check_clock(void)
{
    int16_t h, m, s;
    plat_time_of_day(&h, &m, &s);
    uint32_t before = plat_monotonic_ms();
    plat_sleep_second();
    uint32_t slept = plat_monotonic_ms() - before;
    say("clock valid=%d slept=%d\n", h >= 0 && h < 24 && m >= 0 && m < 60 && s >= 0 && s < 60,
        slept >= 900 && slept <= 1300);
}

// The traps point both vectors into this program while set, answer at once
// when raised, and give the old vectors back.
void check_traps(void)
{
    uint16_t code_segment;
    asm("movw %%cs, %0" : "=r"(code_segment));
    uint16_t seg06, off06, seg23, off23, seg, off;
    plat_vector_get(0x06, &seg06, &off06);
    plat_vector_get(0x23, &seg23, &off23);
    plat_traps_set();
    plat_vector_get(0x06, &seg, &off);
    int16_t ours = seg == code_segment;
    plat_vector_get(0x23, &seg, &off);
    ours = static_cast<int16_t>(ours & (seg == code_segment));
    asm volatile("int $0x23\n\tint $0x06" : : : "memory");
    plat_traps_restore();
    plat_vector_get(0x06, &seg, &off);
    int16_t back = seg == seg06 && off == off06;
    plat_vector_get(0x23, &seg, &off);
    back = static_cast<int16_t>(back & (seg == seg23 && off == off23));
    say("traps ours=%d back=%d\n", ours, back);
}

// "/t NAME": writes whether standard output is the console into NAME,
// for the runs whose standard output is not redirected to a file.
[[noreturn]] void tell_terminal(const char* name)
{
    char text[16];
    int len = snprintf(text, sizeof text, "terminal=%d\n", plat_stdout_terminal());
    int16_t out = plat_file_open(name, PLAT_WRITE);
    plat_file_write(out, text, static_cast<int16_t>(len));
    plat_file_close(out);
    plat_exit(0);
}

}  // namespace

[[noreturn]] void korta_main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "/t") == 0)
        tell_terminal(argv[2]);
    plat_screen_write("on the screen\n", 14);
    check_arguments(argc, argv);
    say("stdout terminal=%d\n", plat_stdout_terminal());
    check_format();
    check_strings();
    check_files();
    check_put_in_place();
    check_scratch();
    check_memory();
    check_hardware();
    check_clock();
    check_traps();
    plat_run_command("echo from the shell>SHELL.TXT\r");
    say("kbd=%d\n", plat_kbd_poll());
    say("end\n");
    plat_exit(3);
}
