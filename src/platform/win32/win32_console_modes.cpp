// The console settings and keys of the Windows host as plain values.
#include "platform/win32/win32_console_modes.h"

DWORD win32_raw_input_mode(DWORD saved)
{
    // Virtual terminal input is cleared too, so arrow keys come as records with a zero character,
    // which win32_key_of drops, not as escape sequences.
    DWORD mode =
        saved & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                    ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT |
                                    ENABLE_QUICK_EDIT_MODE | ENABLE_VIRTUAL_TERMINAL_INPUT);
    // Quick edit is only changed together with this flag.
    return mode | ENABLE_EXTENDED_FLAGS;
}

DWORD win32_colour_output_mode(DWORD saved)
{
    // Virtual terminal sequences need processed output on as well.
    return saved | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
}

int16_t win32_sjis_console(UINT output_code_page)
{
    return output_code_page == 932 ? 1 : 0;
}

int16_t win32_key_of(const INPUT_RECORD& record, uint16_t* repeat)
{
    *repeat = 1;
    // Event is a union: KeyEvent holds meaning only after this check.
    if (record.EventType != KEY_EVENT)
        return -1;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    if (!key.bKeyDown)
        return -1;
    // Unsigned, so byte 0xE0 returns 224; as a signed char it would be -32, a negative like the
    // no-key result.
    uint8_t byte = static_cast<uint8_t>(key.uChar.AsciiChar);
    if (byte == 0)
        return -1;
    *repeat = key.wRepeatCount > 0 ? key.wRepeatCount : 1;
    return byte;
}
