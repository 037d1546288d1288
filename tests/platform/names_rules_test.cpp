// The DOS and Windows rules of what a name stands for, as those systems
// read it: device names in every directory, names read as another, names
// DOS cannot hold, and the kind of an entry DOS finds.
#include <gtest/gtest.h>

#include "platform/dos/dos_names.h"
#include "platform/platform.h"
#include "platform/win32/win32_names.h"

namespace {

struct name_case {
    const char* name;
    int16_t kind;
};

// Windows keeps CON, NUL, COM1 ... in every directory: after the device's
// name may come an extension, a ":" and spaces before either; COM and LPT
// also take the superscript digits 1 to 3 (one byte of the ANSI code page,
// or UTF-8).
TEST(Win32NameRule, DeviceNamesWhateverFollowsThem)
{
    const name_case cases[] = {
        {"CON", PLAT_NAME_DEVICE},
        {"nul.NC", PLAT_NAME_DEVICE},
        {"CON .NC", PLAT_NAME_DEVICE},
        {"nul  .tar.gz", PLAT_NAME_DEVICE},
        {"AUX . NC", PLAT_NAME_DEVICE},
        {"COM1 .NC", PLAT_NAME_DEVICE},
        {"com9.dat", PLAT_NAME_DEVICE},
        {"LPT3", PLAT_NAME_DEVICE},
        {"COM\xB9", PLAT_NAME_DEVICE},
        {"lpt\xB2.NC", PLAT_NAME_DEVICE},
        {"COM\xC2\xB3.NC", PLAT_NAME_DEVICE},
        {"C:\\NC\\PRN .TXT", PLAT_NAME_DEVICE},
        {"CONIN$", PLAT_NAME_DEVICE},
        {"CLOCK$.X", PLAT_NAME_DEVICE},
        {"COM10", PLAT_NAME_NONE},
        {"COM0", PLAT_NAME_NONE},
        {"COM\xB4", PLAT_NAME_NONE},
        {"CONSOLE", PLAT_NAME_NONE},
        {"NULL.NC", PLAT_NAME_NONE},
        {"A CON.NC", PLAT_NAME_NONE},
        {"O1234.NC", PLAT_NAME_NONE},
        {"C:\\CON\\O1.NC", PLAT_NAME_NONE},
    };
    for (const name_case& c : cases)
        EXPECT_EQ(win32_name_rule(c.name), c.kind) << c.name;
}

// Trailing dots and spaces are dropped, a ":" after the drive starts a
// stream: each of these names reaches another file than it spells.
TEST(Win32NameRule, NamesReadAsAnotherAreInvalid)
{
    const name_case cases[] = {
        {"MCATMAC.", PLAT_NAME_INVALID},   {"MCATMAC ", PLAT_NAME_INVALID},
        {"MCATMAC. .", PLAT_NAME_INVALID}, {"MCATMAC::$DATA", PLAT_NAME_INVALID},
        {"O1.NC:x", PLAT_NAME_INVALID},    {"C:\\NC\\O1.NC:x", PLAT_NAME_INVALID},
        {"C:O1.NC", PLAT_NAME_NONE},       {"..", PLAT_NAME_NONE},
        {"O1 X.NC", PLAT_NAME_NONE},
    };
    for (const name_case& c : cases)
        EXPECT_EQ(win32_name_rule(c.name), c.kind) << c.name;
    EXPECT_EQ(win32_directory_length("C:\\NC/O1.NC"), 6u);
    EXPECT_EQ(win32_directory_length("C:O1.NC"), 2u);
    EXPECT_EQ(win32_directory_length("O1.NC"), 0u);
}

TEST(DosNameRule, DevicesAndNamesDosCannotHold)
{
    const name_case cases[] = {
        {"CON", PLAT_NAME_DEVICE},
        {"nul.txt", PLAT_NAME_DEVICE},
        {"AUX.", PLAT_NAME_DEVICE},
        {"LPT9.NC", PLAT_NAME_DEVICE},
        {"A:\\SUB\\COM1", PLAT_NAME_DEVICE},
        {"CLOCK$", PLAT_NAME_DEVICE},
        {"COM0", PLAT_NAME_NONE},
        {"CONSOLE", PLAT_NAME_NONE},
        {"O1234.NC", PLAT_NAME_NONE},
        {"B:O1234.NC", PLAT_NAME_NONE},
        {"VERYLONGNAME", PLAT_NAME_INVALID},
        {"A.TOOL", PLAT_NAME_INVALID},
        {"*.DAT", PLAT_NAME_INVALID},
        {"A B", PLAT_NAME_INVALID},
        {"A.B.C", PLAT_NAME_INVALID},
        {".NC", PLAT_NAME_INVALID},
    };
    for (const name_case& c : cases)
        EXPECT_EQ(dos_name_rule(c.name), c.kind) << c.name;
    EXPECT_STREQ(dos_name_base("C:\\NC\\O1.NC"), "O1.NC");
    EXPECT_STREQ(dos_name_base("A:O2.NC"), "O2.NC");
}

// DOS answers find first on a device's name with the device attribute,
// for the device drivers a machine loads (EMMXXXX0 and the like) as for
// the standard ones: such an entry is a device, as a directory is.
TEST(DosNameRule, FoundEntryKinds)
{
    EXPECT_EQ(dos_found_kind(0x40), PLAT_NAME_DEVICE) << "a character device";
    EXPECT_EQ(dos_found_kind(0x10), PLAT_NAME_DEVICE) << "a directory";
    EXPECT_EQ(dos_found_kind(0x16), PLAT_NAME_DEVICE) << "a hidden system directory";
    EXPECT_EQ(dos_found_kind(0x20), PLAT_NAME_FILE);
    EXPECT_EQ(dos_found_kind(0x00), PLAT_NAME_FILE);
    EXPECT_EQ(dos_found_kind(0x07), PLAT_NAME_FILE) << "a read-only, hidden system file";
}

}  // namespace
