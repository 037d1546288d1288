// Shared set-up of the sub-program expansion tests. ExpandTest is the tape
// set-up with the progress display off and the expansion's chain of open
// files emptied before and after each test; it writes the programs a test
// needs into the temporary directory. AsciiExpandTest sends on an ASCII line,
// so the bytes on the line are the text, with a keyboard poll that takes no
// time.
#pragma once

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fake_platform.h"
#include "frame/run_config.h"
#include "tape/expand.h"
#include "tape/protocol_b.h"
#include "tape_fixture.h"

// Files to write: each name with its text.
using files = std::vector<std::pair<std::string, std::string>>;

class ExpandTest : public TapeTest {
protected:
    void SetUp() override
    {
        TapeTest::SetUp();
        run_config.monitor = 2;
        expand_reset();
    }
    void TearDown() override { expand_reset(); }

    // Writes the files into the current directory.
    void write(const files &fs)
    {
        for (const auto &[name, text] : fs)
            std::ofstream(name, std::ios::binary) << text;
    }
};

class AsciiExpandTest : public ExpandTest {
protected:
    void SetUp() override
    {
        ExpandTest::SetUp();
        run_config.tape_code = TAPE_ASCII;
        fake::poll_step_ms() = 0;
    }

    // Sends name as the top-level file; returns what expand_file returns.
    int16_t send(const std::string &name) { return expand_file(name.c_str(), 1, 1, 1, nullptr); }
};

// Runs run and returns the exit code of the fatal stop that ends it, or -1
// when it returns.
inline int stop_code(const std::function<void()> &run)
{
    try {
        run();
    } catch (const fake::exit_called &e) {
        return e.code;
    }
    return -1;
}
