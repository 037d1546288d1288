// The port's overlapped writes, over a named pipe whose small buffer keeps
// a write in progress until the reader takes bytes: what is in progress is
// counted, a write that ends with an error means the device is gone, and
// the close waits for the last bytes instead of cancelling them.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/win32/host_win32_write.h"

namespace {

class PortWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = "\\\\.\\pipe\\korta-write-" + std::to_string(GetCurrentProcessId());
        port = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                                PIPE_TYPE_BYTE, 1, 16, 16, 0, nullptr);
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
        reader = CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(reader, INVALID_HANDLE_VALUE);
        w = host_win32_write{};
        w.io.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    void TearDown() override
    {
        if (w.len != 0)
            host_win32_write_finish(port, &w, 0);
        CloseHandle(w.io.hEvent);
        if (reader != INVALID_HANDLE_VALUE)
            CloseHandle(reader);
        CloseHandle(port);
    }
    // Writes four bytes a write until one stays in progress; returns all
    // the bytes taken, or "" when none stayed.
    std::string fill_until_pending()
    {
        std::string taken;
        for (int i = 0; i < 64; ++i) {
            const uint8_t chunk[4] = {uint8_t('a' + i % 26), uint8_t('A' + i % 26), '0', '\n'};
            int32_t n = host_win32_write_start(port, &w, chunk, 4);
            if (n <= 0)
                return "";
            taken.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(n));
            if (host_win32_write_pending(port, &w) > 0)
                return taken;
        }
        return "";
    }
    // Reads what has come of n bytes, waiting up to 5 s for the first.
    std::string read_some(DWORD n)
    {
        DWORD waiting = 0;
        for (int i = 0; i < 500 && waiting == 0; ++i) {
            if (!PeekNamedPipe(reader, nullptr, 0, nullptr, &waiting, nullptr))
                return "";
            if (waiting == 0)
                Sleep(10);
        }
        std::string got(waiting < n ? waiting : n, '\0');
        DWORD done = 0;
        if (!got.empty())
            ReadFile(reader, &got[0], static_cast<DWORD>(got.size()), &done, nullptr);
        got.resize(done);
        return got;
    }
    // Reads n bytes, or what came of them before the reads dried up.
    std::string read_all(size_t n)
    {
        std::string got;
        for (std::string part; got.size() < n; got += part) {
            part = read_some(static_cast<DWORD>(n - got.size()));
            if (part.empty())
                break;
        }
        return got;
    }

    HANDLE port = INVALID_HANDLE_VALUE;
    HANDLE reader = INVALID_HANDLE_VALUE;
    host_win32_write w{};
};

TEST_F(PortWrite, AWriteInProgressIsCountedAndHoldsTheNext)
{
    std::string taken = fill_until_pending();
    ASSERT_FALSE(taken.empty()) << "no write stayed in progress";
    EXPECT_EQ(host_win32_write_pending(port, &w), 4) << "its bytes count as waiting";
    const uint8_t more[1] = {'x'};
    EXPECT_EQ(host_win32_write_start(port, &w, more, 1), 0) << "one write at a time";
    EXPECT_EQ(read_all(taken.size()), taken);
    WaitForSingleObject(w.io.hEvent, 5000);
    EXPECT_EQ(host_win32_write_pending(port, &w), 0) << "ended well once read";
    EXPECT_EQ(host_win32_write_start(port, &w, more, 1), 1);
}

TEST_F(PortWrite, TheCloseWaitsForTheLastBytes)
{
    std::string taken = fill_until_pending();
    ASSERT_FALSE(taken.empty()) << "no write stayed in progress";
    std::string got;
    std::thread late_reader([&] {
        Sleep(100);
        got = read_all(taken.size());
    });
    EXPECT_EQ(host_win32_write_finish(port, &w, 10000), 0);
    late_reader.join();
    EXPECT_EQ(got, taken) << "the last bytes, a closing \"%\" among them, went out";
}

TEST_F(PortWrite, AWriteThatFailsOrCannotEndInTimeIsALoss)
{
    ASSERT_FALSE(fill_until_pending().empty()) << "no write stayed in progress";
    EXPECT_EQ(host_win32_write_finish(port, &w, 50), -1) << "a bounded wait, then cancelled";
    EXPECT_EQ(w.len, 0u);
    ASSERT_FALSE(fill_until_pending().empty());
    CloseHandle(reader);
    reader = INVALID_HANDLE_VALUE;
    WaitForSingleObject(w.io.hEvent, 5000);
    EXPECT_EQ(host_win32_write_pending(port, &w), -1) << "ended with an error: the device is gone";
    const uint8_t more[1] = {'x'};
    EXPECT_EQ(host_win32_write_start(port, &w, more, 1), -1);
}

}  // namespace
