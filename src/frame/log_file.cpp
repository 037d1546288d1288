// The log file: named after the program, opened at start-up, closed by the
// clean-up path.
//
// On DOS the log lies beside the program: its full path, cut at the first
// ".", with ".LOG" appended (C:\NC\KORTA.EXE gives C:\NC\KORTA.LOG). On a
// POSIX host programs live in shared directories, so the log lies in the
// current directory, named after the program's base name (korta.LOG). The
// log is never opened through a link, and a new log never empties a file
// that is not the user's alone (PLAT_NO_LINK). Each message is written out
// as it is reported, and the log goes to the disk at the end of each
// transfer.
#include "frame/log_file.h"

#include <string.h>

#include "frame/report.h"
#include "frame/run_config.h"
#include "platform/platform.h"

namespace {

int16_t log_handle = -1;
char open_name[128];  // the log's name while it is open, else empty

const char* log_base(const char* program_path)
{
    if (dos_conventions != 0)
        return program_path;
    const char* slash = strrchr(program_path, '/');
    return slash != nullptr ? slash + 1 : program_path;
}

} // namespace

int16_t log_name(const char* program_path, char* name, uint16_t size)
{
    static const char suffix[] = ".LOG";
    const char* base = log_base(program_path);
    const char* dot = strchr(base, '.');
    size_t len = dot != nullptr ? static_cast<size_t>(dot - base) : strlen(base);
    if (len + sizeof suffix > size)
        return -1;
    memcpy(name, base, len);
    memcpy(name + len, suffix, sizeof suffix);
    return 0;
}

void log_open(const char* program_path)
{
    int16_t append = run_config.log_append;
    log_close();
    if (log_name(program_path, open_name, sizeof open_name) == 0)
        log_handle = plat_file_open(
            open_name, static_cast<int16_t>((append != 0 ? PLAT_APPEND : PLAT_WRITE) | PLAT_NO_LINK));
    if (log_handle >= 0)
        return;
    open_name[0] = '\0';
    screen_printf(append != 0 ? "Can Not Open ADD LOGFILE !!\n" : "Can Not Open NEW LOGFILE !!\n");
    plat_exit(1);
}

void log_close(void)
{
    if (log_handle < 0)
        return;
    plat_file_commit(log_handle);
    plat_file_close(log_handle);
    log_handle = -1;
    open_name[0] = '\0';
}

const char* log_file_base(void)
{
    static const char separators[] = "/\\:";
    const char* base = open_name;
    for (const char* sep = separators; *sep != '\0'; ++sep) {
        if (const char* last = strrchr(base, *sep))
            base = last + 1;
    }
    return base;
}

void log_flush(void)
{
    if (log_handle >= 0)
        plat_file_flush(log_handle);
}

void log_sync(void)
{
    if (log_handle >= 0)
        plat_file_commit(log_handle);
}

void log_write(const char* text, uint16_t len)
{
    if (log_handle >= 0)
        plat_file_write(log_handle, text, static_cast<int16_t>(len));
}
