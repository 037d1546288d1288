// The Windows host line's format, port names and port order.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "platform/win32/host_win32.h"

namespace {

// Checks how the Windows line turns settings and names into what the system takes, without opening
// a port. A line control byte and a speed become a DCB, whose frame length and agreement with a
// second DCB are then tested. The other tests cover device paths, error texts and the order of the
// ports, each on plain values or buffers.
TEST(Win32Port, LineControlByteBecomesTheDcbFormat)
{
    struct row {
        uint8_t lcr;
        BYTE size, parity, stop;
        // The length of one character on the line, start bit included, counted in halves so that
        // 1.5 stop bits stay whole. 8N2 is 1 + 8 + 2 = 11 bits, or 22; five bits with 1.5 stop
        // bits make 7.5, or 15.
        int16_t half_bits;
    };
    // The low two bits give the size less 5, 0x04 the longer stop, 0x08 parity, 0x10 even and 0x20
    // stick parity. Thus 0x1A is 7 bits with even parity.
    const row rows[] = {
        {0x07, 8, NOPARITY, TWOSTOPBITS, 22},    // 8N2, the default
        {0x03, 8, NOPARITY, ONESTOPBIT, 20},     // 8N1
        {0x1A, 7, EVENPARITY, ONESTOPBIT, 20},   // 7E1
        {0x0A, 7, ODDPARITY, ONESTOPBIT, 20},    // 7O1
        {0x1B, 8, EVENPARITY, ONESTOPBIT, 22},   // 8E1
        {0x2B, 8, MARKPARITY, ONESTOPBIT, 22},   // stick parity, odd: mark
        {0x3B, 8, SPACEPARITY, ONESTOPBIT, 22},  // stick parity, even: space
        {0x04, 5, NOPARITY, ONE5STOPBITS, 15},   // 5 bits: 1.5 stop bits
        {0xC7, 8, NOPARITY, TWOSTOPBITS, 22},    // break and divisor latch ignored
    };
    for (const row& r : rows) {
        DCB dcb{};
        // These start switched on, so the call must clear them and not merely leave them alone.
        dcb.fOutxCtsFlow = dcb.fOutX = dcb.fInX = dcb.fNull = dcb.fAbortOnError = TRUE;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        host_win32_dcb_set(&dcb, r.lcr, 9600);
        EXPECT_EQ(dcb.BaudRate, 9600u) << std::hex << int(r.lcr);
        EXPECT_EQ(dcb.ByteSize, r.size) << std::hex << int(r.lcr);
        EXPECT_EQ(dcb.Parity, r.parity) << std::hex << int(r.lcr);
        EXPECT_EQ(dcb.StopBits, r.stop) << std::hex << int(r.lcr);
        EXPECT_EQ(host_win32_half_bits(dcb), r.half_bits) << std::hex << int(r.lcr);
        // No flow control or character handling by the driver.
        EXPECT_FALSE(dcb.fOutxCtsFlow || dcb.fOutxDsrFlow || dcb.fOutX || dcb.fInX || dcb.fNull ||
                     dcb.fErrorChar || dcb.fAbortOnError || dcb.fDsrSensitivity);
        EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
        EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
        // Windows supports only binary mode, so this flag must be set.
        EXPECT_TRUE(dcb.fBinary);
    }
}

TEST(Win32Port, SpeedZeroKeepsThePortsSpeedAndAChangedSettingIsSeen)
{
    DCB dcb{};
    dcb.BaudRate = 4800;
    host_win32_dcb_set(&dcb, 0x07, 0);
    EXPECT_EQ(dcb.BaudRate, 4800u);
    DCB got = dcb;
    EXPECT_EQ(host_win32_format_taken(dcb, got), 1);
    // Each copy differs in one field, so a comparison that skips any of the four fails.
    DCB changed[4] = {dcb, dcb, dcb, dcb};
    changed[0].BaudRate = 9600;
    changed[1].ByteSize = 7;
    changed[2].Parity = EVENPARITY;
    changed[3].StopBits = ONESTOPBIT;
    for (const DCB& c : changed)
        EXPECT_EQ(host_win32_format_taken(dcb, c), 0);
}

TEST(Win32Port, PortNamesBecomeDevicePaths)
{
    struct row {
        const char* name;
        const char* path;
    };
    // A name already carrying a device prefix passes unchanged. The others gain one, without which
    // Windows does not open COM10 and above.
    const row rows[] = {
        {"COM7", "\\\\.\\COM7"},          {"COM12", "\\\\.\\COM12"},
        {"\\\\.\\COM12", "\\\\.\\COM12"}, {"\\\\?\\USB#VID_0403", "\\\\?\\USB#VID_0403"},
        {"CNCA0", "\\\\.\\CNCA0"},
    };
    for (const row& r : rows) {
        char path[64];
        ASSERT_EQ(host_win32_device_path(r.name, path, sizeof path), 0) << r.name;
        EXPECT_STREQ(path, r.path);
    }
    // The bare name would just fit with its terminator, but the path needs 12 bytes, so the prefix
    // must be counted in the check.
    char small[8];
    EXPECT_EQ(host_win32_device_path("COM1234", small, sizeof small), -1);
    EXPECT_STREQ(host_win32_port_name("\\\\.\\COM7"), "COM7");
    EXPECT_STREQ(host_win32_port_name("COM7"), "COM7");
}

TEST(Win32Port, ReasonsAreTheSystemsWordsWithoutTheirEnd)
{
    for (DWORD error : {DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_FILE_NOT_FOUND},
                        DWORD{ERROR_SHARING_VIOLATION}, DWORD{ERROR_GEN_FAILURE}}) {
        // System messages commonly end in a full stop and a line break, which would spoil a line
        // they are put into.
        const std::string reason = host_win32_reason(error);
        ASSERT_GT(reason.size(), 3u) << error;
        EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
        EXPECT_NE(reason.back(), '.') << reason;
        EXPECT_NE(reason.back(), ' ') << reason;
    }
    // A code the system has no text for still gives one.
    EXPECT_STREQ(host_win32_reason(0x2FFFFFFF), "system error 805306367");
}

TEST(Win32Port, ChannelsCountThePortsInTheOrderOfTheirNumbers)
{
    // Sorted as text, COM10 would come before COM2. Case does not matter to the order and is kept
    // in the name, and a name without a COM number goes last.
    char names[6][32] = {"COM10", "COM3", "CNCA0", "com1", "COM2", "COM21"};
    ASSERT_EQ(host_win32_sort_ports(names, 6), 6);
    const char* const expected[] = {"com1", "COM2", "COM3", "COM10", "COM21", "CNCA0"};
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(names[i], expected[i]) << i;
}

}  // namespace
