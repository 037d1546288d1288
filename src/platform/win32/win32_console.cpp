// The screen, standard output and the keyboard of a Windows host.
//
// The screen is standard error and standard output is standard output,
// both written with WriteFile; standard output is buffered only when it is
// a disk file. Colour is kept on a console that takes virtual terminal
// sequences unless NO_COLOR is set. The keyboard is the console's input in
// raw mode, or any other standard input (a pipe, a file) until it ends,
// read by a thread of its own into a small ring, since a pipe cannot be
// read without waiting everywhere (wine's pipes do not answer
// PeekNamedPipe). The keyboard poll's waits are the host's waits
// (win32_idle.cpp).
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/win32_console_modes.h"
#include "platform/win32/win32_host.h"

namespace {

enum input_kind { INPUT_NONE, INPUT_CONSOLE, INPUT_STREAM };

struct console_output {
    HANDLE handle;
    bool console;
    DWORD saved_mode;
    bool colour;
};

HANDLE input = INVALID_HANDLE_VALUE;
input_kind input_type = INPUT_NONE;
DWORD saved_input_mode;
volatile LONG raw_active;
console_output screen;
console_output standard_output;
UINT saved_output_code_page;
bool code_page_switched;
int16_t sjis_console;

char stdout_buffer[512];
DWORD stdout_used;
bool stdout_buffered;

int16_t repeat_key = -1;
uint16_t repeat_left;

// Keys of a standard input that is not a console, filled by read_keys.
CRITICAL_SECTION keys_lock;
char key_ring[256];
uint16_t key_head;  // next key to take
uint16_t key_count;
HANDLE keys_waiting;  // set while the ring holds keys
volatile LONG keys_ended;
const DWORD ring_full_pause_ms = 10;

bool colour_wanted(void)
{
    const char* no_color = getenv("NO_COLOR");
    return no_color == nullptr || no_color[0] == '\0';
}

void output_start(console_output* out, DWORD which)
{
    out->handle = GetStdHandle(which);
    out->console = GetConsoleMode(out->handle, &out->saved_mode) != 0;
    out->colour = out->console && colour_wanted() &&
                  SetConsoleMode(out->handle, win32_colour_output_mode(out->saved_mode)) != 0;
}

input_kind kind_of(HANDLE h)
{
    DWORD mode = 0;
    if (h == INVALID_HANDLE_VALUE || h == nullptr)
        return INPUT_NONE;
    return GetConsoleMode(h, &mode) ? INPUT_CONSOLE : INPUT_STREAM;
}

// Moves one byte into the ring, waiting while it is full.
void ring_put(char byte)
{
    for (;;) {
        EnterCriticalSection(&keys_lock);
        if (key_count < sizeof key_ring) {
            key_ring[(key_head + key_count) % sizeof key_ring] = byte;
            ++key_count;
            SetEvent(keys_waiting);
            LeaveCriticalSection(&keys_lock);
            return;
        }
        LeaveCriticalSection(&keys_lock);
        Sleep(ring_full_pause_ms);
    }
}

DWORD WINAPI read_keys(void*)
{
    char buf[64];
    DWORD got = 0;
    while (ReadFile(input, buf, sizeof buf, &got, nullptr) && got > 0)
        for (DWORD i = 0; i < got; ++i)
            ring_put(buf[i]);
    InterlockedExchange(&keys_ended, 1);
    SetEvent(keys_waiting);
    return 0;
}

void stream_start(void)
{
    InitializeCriticalSection(&keys_lock);
    keys_waiting = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE reader = keys_waiting != nullptr
                        ? CreateThread(nullptr, 0, read_keys, nullptr, 0, nullptr)
                        : nullptr;
    if (reader == nullptr) {
        input_type = INPUT_NONE;
        return;
    }
    CloseHandle(reader);
}

void write_all(HANDLE h, const char* text, DWORD len)
{
    while (len > 0) {
        DWORD written = 0;
        if (!WriteFile(h, text, len, &written, nullptr) || written == 0)
            return;
        text += written;
        len -= written;
    }
}

// The key of the console's input records, the others taken away.
int16_t console_key(void)
{
    DWORD waiting = 0;
    while (GetNumberOfConsoleInputEvents(input, &waiting) && waiting > 0) {
        INPUT_RECORD record;
        DWORD got = 0;
        if (!ReadConsoleInputA(input, &record, 1, &got) || got == 0)
            return -1;
        uint16_t repeat = 1;
        int16_t key = win32_key_of(record, &repeat);
        if (key < 0)
            continue;
        repeat_key = key;
        repeat_left = static_cast<uint16_t>(repeat - 1);
        return key;
    }
    return -1;
}

int16_t stream_key(void)
{
    int16_t key = -1;
    EnterCriticalSection(&keys_lock);
    if (key_count > 0) {
        key = static_cast<unsigned char>(key_ring[key_head]);
        key_head = static_cast<uint16_t>((key_head + 1) % sizeof key_ring);
        --key_count;
    }
    if (key_count == 0 && keys_ended == 0)
        ResetEvent(keys_waiting);
    LeaveCriticalSection(&keys_lock);
    if (key < 0 && keys_ended != 0)
        input_type = INPUT_NONE;
    return key;
}

// Takes a key that is waiting, or returns -1.
int16_t key_now(void)
{
    if (repeat_left > 0) {
        --repeat_left;
        return repeat_key;
    }
    switch (input_type) {
    case INPUT_CONSOLE:
        return console_key();
    case INPUT_STREAM:
        return stream_key();
    default:
        return -1;
    }
}

}  // namespace

void win32_console_start(void)
{
    input = GetStdHandle(STD_INPUT_HANDLE);
    input_type = kind_of(input);
    if (input_type == INPUT_CONSOLE)
        GetConsoleMode(input, &saved_input_mode);
    if (input_type == INPUT_STREAM)
        stream_start();
    output_start(&screen, STD_ERROR_HANDLE);
    output_start(&standard_output, STD_OUTPUT_HANDLE);
    stdout_buffered = GetFileType(standard_output.handle) == FILE_TYPE_DISK;
    saved_output_code_page = GetConsoleOutputCP();
    sjis_console =
        screen.console || standard_output.console ? win32_sjis_console(saved_output_code_page) : 0;
    win32_console_raw();
}

void win32_console_raw(void)
{
    if (raw_active != 0)
        return;
    if (input_type == INPUT_CONSOLE)
        SetConsoleMode(input, win32_raw_input_mode(saved_input_mode));
    if (screen.colour)
        SetConsoleMode(screen.handle, win32_colour_output_mode(screen.saved_mode));
    if (standard_output.colour)
        SetConsoleMode(standard_output.handle,
                       win32_colour_output_mode(standard_output.saved_mode));
    if ((screen.console || standard_output.console) && sjis_console == 0 &&
        saved_output_code_page != CP_UTF8)
        code_page_switched = SetConsoleOutputCP(CP_UTF8) != 0;
    raw_active = 1;
}

void win32_console_normal(void)
{
    if (InterlockedExchange(&raw_active, 0) == 0)
        return;
    if (input_type == INPUT_CONSOLE)
        SetConsoleMode(input, saved_input_mode);
    if (screen.console)
        SetConsoleMode(screen.handle, screen.saved_mode);
    if (standard_output.console)
        SetConsoleMode(standard_output.handle, standard_output.saved_mode);
    if (code_page_switched)
        SetConsoleOutputCP(saved_output_code_page);
    code_page_switched = false;
}

void win32_stdout_flush(void)
{
    write_all(standard_output.handle, stdout_buffer, stdout_used);
    stdout_used = 0;
}

void plat_screen_write(const char* text, uint16_t len)
{
    write_all(screen.handle, text, len);
}

void plat_stdout_write(const char* text, uint16_t len)
{
    if (!stdout_buffered) {
        write_all(standard_output.handle, text, len);
        return;
    }
    if (stdout_used + len > sizeof stdout_buffer)
        win32_stdout_flush();
    if (len > sizeof stdout_buffer) {
        write_all(standard_output.handle, text, len);
        return;
    }
    memcpy(stdout_buffer + stdout_used, text, len);
    stdout_used += len;
}

int16_t plat_screen_colour(void)
{
    return screen.colour ? 1 : 0;
}

int16_t plat_stdout_colour(void)
{
    return standard_output.colour ? 1 : 0;
}

int16_t plat_text_sjis(void)
{
    return sjis_console;
}

int16_t win32_key_now(void)
{
    return key_now();
}

void* win32_key_event(void)
{
    if (input_type == INPUT_CONSOLE)
        return input;
    return input_type == INPUT_STREAM ? keys_waiting : nullptr;
}
