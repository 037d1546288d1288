// Protocol B receive: one program punched by the controller, stored as a
// text file.
//
// Unless the code is fixed, it is found from the first start-of-program
// character; with a fixed code the leader up to that character is passed
// over. The reception then takes the receive ring in chunks of up to 1024
// bytes, converts them to ASCII and stores them up to and including the
// closing "%" (the stop code); what follows it is the trailer. Progress is
// shown in kilobytes. The program is written beside its file and put in
// place only when it has ended well: at its stop code, or, without a stop
// code (-p), when the line or the operator ends it. With --name-by-number
// it goes under its program number, or under a free form of its name,
// never over an existing file, whichever way the good end came.
#include <stdio.h>
#include <string.h>

#include "frame/console.h"
#include "frame/counters.h"
#include "frame/entry.h"
#include "frame/received_file.h"
#include "frame/report.h"
#include "frame/run_config.h"
#include "line/line.h"
#include "platform/platform.h"
#include "tape/program_number.h"
#include "tape/protocol_b.h"
#include "tape/tape_codes.h"

const char* number_name_extension = nullptr;

namespace {

constexpr uint16_t CHUNK_SIZE = 1024;
constexpr uint32_t RECEIVE_TOTAL = 100000;

uint8_t taken[CHUNK_SIZE];
char converted[CHUNK_SIZE];

// Waits for the first start-of-program character and sets the code by it;
// everything before it is dropped.
void detect_code(void)
{
    while (run_config.tape_code == TAPE_CODE_NONE) {
        console_poll();
        switch (line_getc(run_config.channel)) {
        case START_EIA:
            report("EIA CODE DEFINE \n", "EIA CODE DEFINE \n");
            run_config.tape_code = TAPE_EIA;
            break;
        case START_ASCII:
            report("ASCII CODE DEFINE \n", "ASCII CODE DEFINE \n");
            run_config.tape_code = TAPE_ASCII;
            break;
        case START_ISO:
            report("ISO CODE DEFINE \n", "ISO CODE DEFINE \n");
            run_config.tape_code = TAPE_ISO;
            break;
        default:
            break;
        }
    }
}

char convert(uint8_t b)
{
    switch (run_config.tape_code) {
    case TAPE_CODE_NONE:
    case TAPE_ISO:
        return static_cast<char>(b & 0x7F);
    case TAPE_EIA:
        return static_cast<char>(eia_decode(b));
    default:
        return static_cast<char>(b);
    }
}

// With the code fixed, passes over the leader up to the controller's first
// start-of-program character in that code.
void skip_leader(void)
{
    for (;;) {
        console_poll();
        int16_t b = line_getc(run_config.channel);
        if (b >= 0 && convert(static_cast<uint8_t>(b)) == '%')
            return;
    }
}

// The start-of-program character: found by the detection, waited for in
// the fixed code, or already taken by the server, which found the code.
void take_start(void)
{
    if (run_config.tape_code == TAPE_CODE_NONE)
        detect_code();
    else if (run_config.b_server == 0)
        skip_leader();
}

void report_write_error(const char* name)
{
    // The message's colon is the full-width one, in the screen's encoding.
    if (plat_text_sjis() != 0)
        report("\033[31mfile write error \x81\x46%s\033[m\n", "file write error \x81\x46%s\n",
               name);
    else
        report("\033[31mfile write error \xEF\xBC\x9A%s\033[m\n",
               "file write error \xEF\xBC\x9A%s\n", name);
    exit_status_fail();
}

// Stores the start-of-program character. Returns 0, or -1 after a write
// error (reported).
int16_t store_start(const char* name)
{
    xfer_bytes += 1;
    progress_bytes += 1;
    if (run_config.monitor == 1)
        stdout_write("%", 1);
    program_number_scan("%", 1);
    if (received_file_write("%", 1) == 1)
        return 0;
    report_write_error(name);
    return -1;
}

// Converts taken bytes into converted[] up to and including the stop code,
// and sets *stop when it was among them. Returns the number of bytes to
// store; sets *blocks to the LF results among them.
uint16_t convert_chunk(uint16_t len, bool* stop, int16_t* blocks)
{
    *blocks = 0;
    for (uint16_t i = 0; i < len; ++i) {
        char c = convert(taken[i]);
        converted[i] = c;
        if (c == '\n')
            ++*blocks;
        if (run_config.monitor == 1)
            stdout_write(&converted[i], 1);
        if (c == '%' && run_config.no_stop_code == 0) {
            report("\nSTOP CODE DEFINE\n", "\nSTOP CODE DEFINE\n");
            *stop = true;
            return static_cast<uint16_t>(i + 1);
        }
    }
    return len;
}

// Converts and stores len taken bytes. Returns 0, or -1 after a write
// error (reported).
int16_t store_chunk(const char* name, uint16_t len, bool* stop)
{
    int16_t blocks = 0;
    uint16_t stored = convert_chunk(len, stop, &blocks);
    program_number_scan(converted, stored);
    if (received_file_write(converted, static_cast<int16_t>(stored)) !=
        static_cast<int16_t>(stored)) {
        report("\033[31mfile write error:%s\033[m\n", "file write error:%s\n", name);
        exit_status_fail();
        return -1;
    }
    xfer_bytes += stored + blocks;
    progress_bytes += stored + blocks;
    show_kilobytes();
    return 0;
}

enum text_end { TEXT_STOP_CODE = 0, TEXT_LINE_ERROR = 1, TEXT_WRITE_ERROR = -1 };

// Takes the waiting bytes into the file until the stop code, a write error
// or a line error at the end of a pass. Returns a text_end. A line error
// right after a chunk ends the reception and the run; without a stop code
// that chunk is the program's last part and is stored first.
int16_t receive_text(const char* name)
{
    bool stop = false;
    // A controller in DC-code flow waits for the first DC1, which the line
    // sends when a take finds the ring empty. A byte that came meanwhile is
    // the first of the text.
    if (line_rx_count(run_config.channel) == 0) {
        int16_t first = line_getc(run_config.channel);
        if (first >= 0) {
            taken[0] = static_cast<uint8_t>(first);
            if (store_chunk(name, 1, &stop) != 0)
                return TEXT_WRITE_ERROR;
        }
    }
    for (;;) {
        int16_t waiting = line_rx_count(run_config.channel);
        if (waiting > 0 && !stop) {
            uint16_t len = waiting > CHUNK_SIZE ? CHUNK_SIZE : static_cast<uint16_t>(waiting);
            line_read(taken, len);
            if (line_error_report(0) != 0) {
                if (run_config.no_stop_code != 0)
                    store_chunk(name, len, &stop);
                received_file_close(run_config.no_stop_code);
                exit_status_fail();
                stop_prompt(STOP_FATAL);
                return TEXT_LINE_ERROR;
            }
            if (store_chunk(name, len, &stop) != 0)
                return TEXT_WRITE_ERROR;
        }
        if (line_error_report(0) != 0) {
            exit_status_fail();
            return TEXT_LINE_ERROR;
        }
        if (stop)
            return TEXT_STOP_CODE;
        console_poll();
    }
}

#if PLAT_DOS_CONVENTIONS == 0
char stored_name[B_NAME_SIZE];

// Writes the n-th free form (0: the name itself) of a name made of
// target's directory part, stem and extension into stored_name: stem and
// extension, or stem, "-", n and extension. Returns 0, or -1 when it does
// not fit whole.
int16_t name_form(const char* target, const char* stem, int stem_len, const char* extension,
                  int16_t n)
{
    int dir = static_cast<int>(plat_name_base(target) - target);
    int len = n == 0 ? snprintf(stored_name, B_NAME_SIZE, "%.*s%.*s%s", dir, target, stem_len,
                                stem, extension)
                     : snprintf(stored_name, B_NAME_SIZE, "%.*s%.*s-%d%s", dir, target, stem_len,
                                stem, static_cast<int>(n), extension);
    return len > 0 && len < B_NAME_SIZE ? 0 : -1;
}

// Puts the file under the first free form of the name (1000 tries).
// Returns 0, or -1 when none took it.
int16_t place_under_free_form(const char* target, const char* stem, int stem_len,
                              const char* extension)
{
    for (int16_t n = 0; n < 1000 && name_form(target, stem, stem_len, extension, n) == 0; ++n) {
        if (received_file_place(stored_name, 1) == 0)
            return 0;
    }
    return -1;
}

// The naming rule of --name-by-number: a program that ended well goes
// under its number, never over an existing file: the first free one of
// O1234, O1234-1, O1234-2 ... (with the extension). A program without a
// number goes under target's own name, or the first free form of it
// (PROG-1.NC, PROG-2.NC ...). Returns a received_end.
int16_t place_by_number(const char* target)
{
    const char* number = program_number();
    if (number != nullptr) {
        if (place_under_free_form(target, number, static_cast<int>(strlen(number)),
                                  number_name_extension) == 0) {
            report("PROGRAM %s STORED AS %s\n", "PROGRAM %s STORED AS %s\n", number, stored_name);
            return RECEIVED_OK;
        }
    } else {
        const char* base = plat_name_base(target);
        const char* dot = strrchr(base, '.');
        const char* extension = dot != nullptr ? dot : "";
        int stem_len = static_cast<int>(dot != nullptr ? dot - base : strlen(base));
        if (place_under_free_form(target, base, stem_len, extension) == 0) {
            report("NO PROGRAM NUMBER, STORED AS %s\n", "NO PROGRAM NUMBER, STORED AS %s\n",
                   stored_name);
            return RECEIVED_OK;
        }
    }
    received_file_keep();
    return RECEIVED_KEPT;
}
#endif

int16_t create_file(const char* name)
{
    if (strlen(name) >= B_NAME_SIZE)
        return -1;
    received_namer namer = nullptr;
#if PLAT_DOS_CONVENTIONS == 0
    if (number_name_extension != nullptr)
        namer = place_by_number;
#endif
    return received_file_open(name, run_config.no_stop_code, namer);
}

// Ends the file and reports a failure. Returns the name the END message
// shows: where the program now lies when it went under another name.
const char* end_file(const char* name, int16_t well)
{
    int16_t end = received_file_close(well);
    if (end == RECEIVED_WRITE_FAILED)
        report("\033[31mfile write error:%s\033[m\n", "file write error:%s\n", name);
    if (end != RECEIVED_OK)
        exit_status_fail();
    const char* where = received_file_where();
    return end == RECEIVED_OK && where != nullptr ? where : name;
}

} // namespace

int16_t protocol_b_receive(const char* name)
{
    progress_reset();
    progress_total = RECEIVE_TOTAL;
    xfer_bytes = 0;
    program_number_reset();
    int16_t file = create_file(name);
    if (file < 0) {
        report("\033[31mfile open error : %s\033[m\n", "file open error : %s\n", name);
        exit_status_fail();
        return 1;
    }
    report("\033[33mRECV(B) START %s %s\033[m\n", "RECV(B) START %s %s\n", name, time_stamp());
    // A server has taken the start-of-program character to find the code:
    // it is the program's first character all the same.
    if (run_config.no_stop_code == 0)
        take_start();
    if ((run_config.no_stop_code == 0 || run_config.b_server != 0) && store_start(name) != 0) {
        received_file_close(0);
        return 0;
    }
    // Without a stop code the reception has no end of its own: a line error
    // ends it as well as the operator does.
    int16_t text_end = receive_text(name);
    int16_t well =
        text_end == TEXT_STOP_CODE || (text_end == TEXT_LINE_ERROR && run_config.no_stop_code != 0);
    const char* stored = end_file(name, well);
    report("\033[33mRECV(B) END %s %ldByte %s\033[m\n", "RECV(B) END %s %ldByte %s\n", stored,
           static_cast<long>(xfer_bytes), time_stamp());
    return 0;
}
