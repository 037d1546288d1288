// Shared set-up of the frame tests: every double and every setting back to
// its start, a temporary directory to work in, and functions that run a piece
// of korta and give back its exit code.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "script_line.h"
#include "temp_dir.h"

namespace frame_test {

enum { RETURNED = -1 };

// Runs body; returns the exit code it ended the process with, or RETURNED.
int exit_code_of(const std::function<void()> &body);

class frame_fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // argv for parse_command_line / korta_main; the words live as long as
    // the fixture, as the command line's words do in a process.
    char **make_argv(const std::vector<std::string> &args);
    int argc() const { return static_cast<int>(words_.size()); }

    // Parses "korta" followed by args; returns the exit code or RETURNED.
    int parse(const std::vector<std::string> &args);
    // Runs korta_main with "korta" followed by args; returns the exit code.
    int run_korta(const std::vector<std::string> &args);

    fake::temp_dir dir_;

private:
    std::vector<std::string> words_;
    std::vector<char *> argv_;
};

} // namespace frame_test
