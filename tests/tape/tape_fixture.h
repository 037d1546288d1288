// Shared set-up of the tape tests: fresh doubles, default settings, the
// counters at zero, and a temporary directory to work in.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>

#include "fake_platform.h"
#include "frame/console.h"
#include "frame/counters.h"
#include "frame/entry.h"
#include "frame/run_config.h"
#include "script_line.h"
#include "temp_dir.h"

class TapeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        console_reset();
        script::reset();
        run_config_reset();
        machine_code = 0x5000;
        xfer_bytes = 0;
        progress_total = 0;
        progress_reset();
    }

    fake::temp_dir dir;
};

// The ISO line codes of 7-bit text: each character with its even parity bit.
inline std::string iso(const std::string &text)
{
    std::string out;
    for (unsigned char c : text)
        out += static_cast<char>(__builtin_popcount(c) % 2 != 0 ? c | 0x80 : c);
    return out;
}

inline std::string bytes(std::initializer_list<uint8_t> list)
{
    return std::string(list.begin(), list.end());
}

// Counts the occurrences of part in text.
inline int count_of(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Runs a transfer in a fresh child process and expects the exit code that
// korta's orderly exit would give after it: 1 once a transfer has failed.
inline void exits_with(const std::function<void()> &run, int code)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            run();
            _exit(exit_status_failed());
        },
        ::testing::ExitedWithCode(code), "");
}

// While it lives, the reads of the open file name fail as a bad disk's do
// once more than after bytes have gone out on the line; broken tells
// whether that happened. A file larger than the stream's buffer is still
// being read from the disk by then.
struct read_fault {
    read_fault(const std::string &name, size_t after)
    {
        script::line().peer = [this, name, after] {
            if (!broken && script::line().tx.size() > after)
                broken = fake::break_reads(name);
        };
    }
    ~read_fault() { script::line().peer = nullptr; }
    read_fault(const read_fault &) = delete;
    read_fault &operator=(const read_fault &) = delete;

    bool broken = false;
};
