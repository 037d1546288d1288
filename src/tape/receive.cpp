// Protocol B receive: one program punched by the controller, stored as a
// text file.
//
// Unless the code is fixed, it is found from the first start-of-program
// character; the reception then takes the receive ring in chunks of up to
// 1024 bytes, converts them to ASCII and ends with the chunk that holds the
// closing "%" (the stop code). Progress is shown in kilobytes.
#include <string.h>

#include "frame/console.h"
#include "frame/counters.h"
#include "frame/entry.h"
#include "frame/report.h"
#include "frame/run_config.h"
#include "line/line.h"
#include "platform/platform.h"
#include "tape/protocol_b.h"
#include "tape/tape_codes.h"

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
int16_t store_start(int16_t file, const char* name)
{
    xfer_bytes += 1;
    progress_bytes += 1;
    if (run_config.monitor == 1)
        stdout_write("%", 1);
    if (plat_file_write(file, "%", 1) == 1)
        return 0;
    report_write_error(name);
    return -1;
}

// Converts len taken bytes into converted[]. Returns the number of LF
// results; sets *stop when the stop code was among them.
int16_t convert_chunk(uint16_t len, bool* stop)
{
    int16_t blocks = 0;
    for (uint16_t i = 0; i < len; ++i) {
        char c = convert(taken[i]);
        converted[i] = c;
        if (c == '\n')
            ++blocks;
        if (run_config.monitor == 1)
            stdout_write(&converted[i], 1);
        if (c == '%' && run_config.no_stop_code == 0 && !*stop) {
            report("\nSTOP CODE DEFINE\n", "\nSTOP CODE DEFINE\n");
            *stop = true;
        }
    }
    return blocks;
}

// Converts and stores len taken bytes. Returns 0, or -1 after a write
// error (reported).
int16_t store_chunk(int16_t file, const char* name, uint16_t len, bool* stop)
{
    int16_t blocks = convert_chunk(len, stop);
    if (plat_file_write(file, converted, static_cast<int16_t>(len)) != static_cast<int16_t>(len)) {
        report("\033[31mfile write error:%s\033[m\n", "file write error:%s\n", name);
        exit_status_fail();
        return -1;
    }
    xfer_bytes += len + blocks;
    progress_bytes += len + blocks;
    show_kilobytes();
    return 0;
}

// Takes the waiting bytes into the file until the stop code, a write error
// or a line error at the end of a pass. A line error right after a chunk
// closes the file and ends the run.
void receive_text(int16_t file, const char* name)
{
    bool stop = false;
    // A controller in DC-code flow waits for the first DC1, which the line
    // sends when a take finds the ring empty. A byte that came meanwhile is
    // the first of the text.
    if (line_rx_count(run_config.channel) == 0) {
        int16_t first = line_getc(run_config.channel);
        if (first >= 0) {
            taken[0] = static_cast<uint8_t>(first);
            if (store_chunk(file, name, 1, &stop) != 0)
                return;
        }
    }
    for (;;) {
        int16_t waiting = line_rx_count(run_config.channel);
        if (waiting > 0 && !stop) {
            uint16_t len = waiting > CHUNK_SIZE ? CHUNK_SIZE : static_cast<uint16_t>(waiting);
            line_read(taken, len);
            if (line_error_report(0) != 0) {
                plat_file_close(file);
                exit_status_fail();
                stop_prompt(STOP_FATAL);
                return;
            }
            if (store_chunk(file, name, len, &stop) != 0)
                return;
        }
        if (line_error_report(0) != 0) {
            exit_status_fail();
            return;
        }
        if (stop)
            return;
        console_poll();
    }
}

int16_t create_file(const char* name)
{
    if (strlen(name) >= B_NAME_SIZE)
        return -1;
    return plat_file_open(name, PLAT_WRITE);
}

} // namespace

int16_t protocol_b_receive(const char* name)
{
    progress_reset();
    progress_total = RECEIVE_TOTAL;
    xfer_bytes = 0;
    int16_t file = create_file(name);
    if (file < 0) {
        report("\033[31mfile open error : %s\033[m\n", "file open error : %s\n", name);
        exit_status_fail();
        return 1;
    }
    report("\033[33mRECV(B) START %s %s\033[m\n", "RECV(B) START %s %s\n", name, time_stamp());
    if (run_config.no_stop_code == 0) {
        detect_code();
        if (store_start(file, name) != 0) {
            plat_file_close(file);
            return 0;
        }
    }
    receive_text(file, name);
    if (plat_file_close(file) != 0) {
        report("\033[31mfile write error:%s\033[m\n", "file write error:%s\n", name);
        exit_status_fail();
    }
    report("\033[33mRECV(B) END %s %ldByte %s\033[m\n", "RECV(B) END %s %ldByte %s\n", name,
           static_cast<long>(xfer_bytes), time_stamp());
    return 0;
}
