// The console settings and keys of the Windows host, checked without a
// console: wine gives a program no keys through one.
#include <gtest/gtest.h>

#include "platform/win32/win32_console_modes.h"

namespace {

// Feeds hand-made flag words, code page numbers and input records to the functions that choose the
// console modes and translate keys, and looks only at what they return. The two record builders
// supply the key test: one makes key events, the other makes events of the remaining types. No
// console mode is changed and no state is carried from one test to the next.
INPUT_RECORD key_record(bool down, char ch, WORD repeat)
{
    INPUT_RECORD r{};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
    r.Event.KeyEvent.uChar.AsciiChar = ch;
    r.Event.KeyEvent.wRepeatCount = repeat;
    return r;
}

INPUT_RECORD other_record(WORD type)
{
    // The event data stays zero, so the type alone tells what the record is.
    INPUT_RECORD r{};
    r.EventType = type;
    return r;
}

TEST(Win32Console, RawInputModeTurnsOffWhatWouldEatOrDelayKeys)
{
    // The word holds each flag that must go, plus insert mode, which must survive.
    const DWORD cooked = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                         ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT | ENABLE_QUICK_EDIT_MODE |
                         ENABLE_INSERT_MODE | ENABLE_EXTENDED_FLAGS;
    const DWORD raw = win32_raw_input_mode(cooked);
    // Ctrl-C must come as a byte, keys at once and unechoed, no click may
    // freeze the program.
    for (DWORD off : {ENABLE_PROCESSED_INPUT, ENABLE_LINE_INPUT, ENABLE_ECHO_INPUT,
                      ENABLE_MOUSE_INPUT, ENABLE_WINDOW_INPUT, ENABLE_QUICK_EDIT_MODE})
        EXPECT_EQ(raw & off, 0u) << std::hex << off;
    // The rest stays as the console had it; quick edit changes only with
    // the extended flags.
    EXPECT_NE(raw & ENABLE_INSERT_MODE, 0u);
    // Windows heeds a change to quick edit only when the extended flag is set with it, so it must
    // be added even to an empty mode.
    EXPECT_NE(win32_raw_input_mode(0) & ENABLE_EXTENDED_FLAGS, 0u);
    // Insert mode is kept when present but not switched on.
    EXPECT_EQ(win32_raw_input_mode(0) & ENABLE_INSERT_MODE, 0u);
}

TEST(Win32Console, ColourModeAddsVirtualTerminalSequencesAndKeepsTheRest)
{
    const DWORD saved = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
    EXPECT_EQ(win32_colour_output_mode(saved), saved | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    // Terminal sequences work only together with processed output, so that flag is added when the
    // saved mode lacks it.
    EXPECT_NE(win32_colour_output_mode(0) & ENABLE_PROCESSED_OUTPUT, 0u);
}

TEST(Win32Console, ShiftJisOnlyOnACodePage932Console)
{
    EXPECT_EQ(win32_sjis_console(932), 1);
    // 65001 is UTF-8, and 0 is what Windows returns when it cannot tell the code page.
    for (UINT other : {437u, 850u, 1252u, 65001u, 0u})
        EXPECT_EQ(win32_sjis_console(other), 0) << other;
}

TEST(Win32Console, KeyBytesFromInputRecords)
{
    struct row {
        const char* what;
        INPUT_RECORD record;
        // -1 means that the record carries no key. The byte 0x82 must therefore arrive as 130 and
        // not sign-extended to -126, or high bytes could be taken for that mark.
        int16_t key;
        // The count is at least 1, even for a key event that says 0 and for records without a key.
        uint16_t repeat;
    };
    const row rows[] = {
        {"letter", key_record(true, 'y', 1), 'y', 1},
        {"Ctrl-X", key_record(true, 0x18, 1), 0x18, 1},
        {"Ctrl-C with processed input off", key_record(true, 0x03, 1), 0x03, 1},
        {"Enter", key_record(true, '\r', 1), '\r', 1},
        {"Backspace", key_record(true, '\b', 1), '\b', 1},
        {"held key", key_record(true, 'a', 3), 'a', 3},
        {"repeat count 0", key_record(true, 'a', 0), 'a', 1},
        {"code page byte above 127", key_record(true, static_cast<char>(0x82), 1), 0x82, 1},
        {"key released", key_record(false, 'y', 1), -1, 1},
        {"shift or arrow key alone", key_record(true, 0, 1), -1, 1},
        {"mouse", other_record(MOUSE_EVENT), -1, 1},
        {"focus", other_record(FOCUS_EVENT), -1, 1},
        {"window size", other_record(WINDOW_BUFFER_SIZE_EVENT), -1, 1},
        {"menu", other_record(MENU_EVENT), -1, 1},
    };
    for (const row& r : rows) {
        // 99 is no expected count, so a call that leaves repeat unset fails.
        uint16_t repeat = 99;
        EXPECT_EQ(win32_key_of(r.record, &repeat), r.key) << r.what;
        EXPECT_EQ(repeat, r.repeat) << r.what;
    }
}

}  // namespace
