// The command line: option words and file names into the run settings.
//
// An option word holds letters, each a setting; b, c and z are followed by a
// number in the same word. The letter is folded to lower case to find it,
// and d, g, k, r and s then look at the case as typed. A word "--line=PATH"
// names the host's serial device; "--help" and "--version" are the host's
// long options; "--from=", "--from-line=" and "--confirm-restart" ask for a
// restart on every platform. Every other word is a file name.
#include <string.h>

#include "frame/report.h"
#include "frame/run_config.h"
#include "line/line.h"
#include "line/machine.h"
#include "platform/platform.h"
#include "tape/protocol_b.h"
#include "tape/restart.h"

namespace {

#if PLAT_DOS_CONVENTIONS == 0
const char line_word[] = "--line=";
#endif

// The host's long option --name-by-number[=.EXT]: received programs are
// stored under their numbers.
#if PLAT_DOS_CONVENTIONS == 0
const char number_word[] = "--name-by-number";
enum { NUMBER_EXTENSION_MAX = 8 };

// Takes "--name-by-number" and "--name-by-number=.EXT" (a "." and up to
// seven letters or digits); a wrong extension shows the help. Returns
// false for any other word.
bool take_number_word(const char* word)
{
    const size_t len = sizeof number_word - 1;
    if (strncmp(word, number_word, len) != 0 || (word[len] != '\0' && word[len] != '='))
        return false;
    const char* extension = word[len] == '=' ? word + len + 1 : "";
    size_t ext_len = strlen(extension);
    bool ok =
        ext_len == 0 || (extension[0] == '.' && ext_len >= 2 && ext_len <= NUMBER_EXTENSION_MAX);
    for (size_t i = 1; ok && i < ext_len; ++i) {
        char c = extension[i];
        ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    }
    if (!ok)
        show_help_en();
    number_name_extension = extension;
    return true;
}
#endif

// The long options of a restart, on every platform: --from=N48210 (the
// block's N number), --from-line=48177 (a line of the file, from 1) and
// --confirm-restart. A value that is not a number, a line 0, or a second
// --from shows the help. Returns false for any other word.
bool take_restart_word(const char* word)
{
    static const char by_number[] = "--from=";
    static const char by_line[] = "--from-line=";
    if (strcmp(word, "--confirm-restart") == 0) {
        restart_wanted.confirmed = 1;
        return true;
    }
    int16_t by = RESTART_NONE;
    const char* value = nullptr;
    if (strncmp(word, by_line, sizeof by_line - 1) == 0) {
        by = RESTART_BY_LINE;
        value = word + sizeof by_line - 1;
    } else if (strncmp(word, by_number, sizeof by_number - 1) == 0) {
        by = RESTART_BY_NUMBER;
        value = word + sizeof by_number - 1;
        if (*value != 'N' && *value != 'n')
            show_help_en();
        ++value;
    } else {
        return false;
    }
    const char* end = value;
    uint32_t target = *value >= '0' && *value <= '9' ? read_number(value, 10, &end) : 0;
    if (end == value || *end != '\0' || target > 99999999u ||
        (by == RESTART_BY_LINE && target == 0) || restart_wanted.by != RESTART_NONE)
        show_help_en();
    restart_wanted.by = by;
    restart_wanted.target = static_cast<int32_t>(target);
    return true;
}

// A restart is a protocol B send with sub-program expansion: any other run
// with --from ends with the reason.
void check_restart_run(void)
{
    if (restart_wanted.by == RESTART_NONE)
        return;
    if (run_config.transfer_mode == MODE_SEND && run_config.protocol_a == 0 &&
        run_config.a_server == 0 && run_config.b_server == 0 &&
        run_config.expand_subprograms == 1)
        return;
    static const char reason[] =
        "--from: A RESTART IS A PROTOCOL B SEND WITH SUB-PROGRAM EXPANSION (NOT -n -g -r -s)\n";
    screen_write(reason, static_cast<uint16_t>(sizeof reason - 1));
    plat_exit(1);
}

void set_flow(int16_t flow)
{
    run_config.flow = flow;
    run_config.line_config_ibm.flow = flow;
    run_config.line_config_pc98.flow = flow;
}

void set_direction(int16_t direction)
{
    run_config.line_config_ibm.direction = direction;
    run_config.line_config_pc98.direction = direction;
}

void set_protocol_a_send(int16_t block_size)
{
    run_config.a_block_size = block_size;
    run_config.protocol_a = 1;
    run_config.transfer_mode = MODE_SEND;
    set_direction(0);
}

void set_receive(int16_t protocol_a)
{
    run_config.transfer_mode = MODE_RECEIVE;
    set_direction(0);
    if (protocol_a != 0)
        run_config.protocol_a = 1;
}

void set_server(int16_t protocol_a)
{
    if (protocol_a != 0) {
        run_config.a_server = 1;
    } else {
        run_config.b_server = 1;
        set_direction(0);
    }
    set_flow(0);
    run_config.transfer_mode = MODE_SERVER;
}

char fold_letter(char typed)
{
    return typed >= 'A' && typed <= 'Z' ? static_cast<char>(typed - 'A' + 'a') : typed;
}

// Carries out one option letter; *rest moves past a number it reads.
void take_option(char typed, const char** rest)
{
    bool upper = typed >= 'A' && typed <= 'Z';
    switch (fold_letter(typed)) {
    case 'a':
        run_config.tape_code = TAPE_ASCII;
        break;
    case 'b': {
        int32_t speed = static_cast<int32_t>(read_number(*rest, 10, rest));
        run_config.line_config_ibm.speed = speed;
        run_config.line_config_pc98.speed = speed;
        break;
    }
    case 'c':
        run_config.channel = static_cast<int16_t>(read_number(*rest, 10, rest));
        break;
    case 'd':
        if (run_config.flow == 0)
            set_flow(upper ? 2 : 1);
        break;
    case 'e':
        run_config.tape_code = TAPE_EIA;
        break;
    case 'f':
        run_config.crlf = 1;
        break;
    case 'g':
        set_protocol_a_send(upper ? 4000 : 1000);
        break;
    case 'h':
        show_help_en();
    case 'i':
        run_config.tape_code = TAPE_ISO;
        break;
    case 'k':
        run_config.comment_mode = upper ? 2 : 1;
        break;
    case 'l':
        run_config.log_append = 1;
        break;
    case 'm':
        run_config.l_form = 1;
        break;
    case 'n':
        run_config.expand_subprograms = 0;
        break;
    case 'o':
        run_config.monitor = 1;
        break;
    case 'p':
        run_config.no_stop_code = 1;
        break;
    case 'q':
        set_flow(3);
        run_config.transfer_mode = MODE_SEND;
        break;
    case 'r':
        set_receive(upper ? 1 : 0);
        break;
    case 's':
        set_server(upper ? 1 : 0);
        break;
    case 't':
        run_config.tape_feed = 1;
        break;
    case 'z': {
        uint8_t format = static_cast<uint8_t>(read_number(*rest, 16, rest) & 0xFF);
        run_config.line_config_ibm.format = format;
        run_config.line_config_pc98.format = format;
        break;
    }
    default:
        show_help_ja();
    }
}

void take_option_word(const char* letters)
{
    while (*letters != '\0') {
        char typed = *letters++;
        take_option(typed, &letters);
    }
}

bool is_option_word(const char* word)
{
    return word[0] == '-' || (dos_conventions != 0 && word[0] == '/');
}

void add_file_name(const char* word)
{
    if (run_config.file_count >= FILE_NAMES_MAX) {
        ++file_names_ignored;
        return;
    }
    file_names[run_config.file_count++] = word;
}

int16_t digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int16_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int16_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int16_t>(c - 'A' + 10);
    return 99;
}

#if PLAT_DOS_CONVENTIONS == 0
// --help is -h; --version names the program and its version, from the
// build, and ends the run with code 0. Returns only for another word.
void take_long_option(const char* word)
{
    if (strcmp(word, "--help") == 0)
        show_help_en();
    if (strcmp(word, "--version") == 0) {
        stdout_printf("korta %s\n", KORTA_VERSION);
        plat_exit(0);
    }
}
#endif

} // namespace

uint32_t read_number(const char* text, int16_t radix, const char** end)
{
    const uint32_t all_ones = 0xFFFFFFFFu;
    const uint32_t base = static_cast<uint32_t>(radix);
    uint32_t value = 0;
    while (*text == ' ')
        ++text;
    for (int16_t digit; (digit = digit_value(*text)) < radix; ++text) {
        uint32_t d = static_cast<uint32_t>(digit);
        value = value > (all_ones - d) / base ? all_ones : value * base + d;
    }
    *end = text;
    return value;
}

void parse_command_line(int argc, char** argv)
{
    machine_code = detect_machine();
    if (argc < 2)
        show_help_ja();
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
#if PLAT_DOS_CONVENTIONS == 0
        if (strncmp(word, line_word, sizeof line_word - 1) == 0) {
            line_host_set_device(word + sizeof line_word - 1);
            continue;
        }
        take_long_option(word);
#endif
#if PLAT_DOS_CONVENTIONS == 0
        if (take_number_word(word))
            continue;
#endif
        if (take_restart_word(word))
            continue;
        if (is_option_word(word))
            take_option_word(word + 1);
        else
            add_file_name(word);
    }
    if (run_config.tape_code == TAPE_EIA && run_config.flow == 1)
        set_flow(2);
    check_restart_run();
    screen_write(version_line, static_cast<uint16_t>(strlen(version_line)));
    file_names[run_config.file_count] = nullptr;
}
