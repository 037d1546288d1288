// The command line: option words (combined letters, numbers after -b, -c,
// -z), file names beyond the limit, "--line=" and the help texts.
//
// Input: the words after the program's name, each ended by NUL (the last
// may lack it).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "frame/run_config.h"
#include "fuzz_support.h"

namespace {

// The settings a parsed command line must leave consistent.
void check_settings(int argc)
{
    const int16_t count = run_config.file_count;
    const uint16_t ring = run_config.line_config_ibm.ring_size;
    const bool ok = count >= 0 && count <= FILE_NAMES_MAX && count < argc &&
                    file_names[count] == nullptr && count + file_names_ignored < argc &&
                    ring != 0 && (ring & (ring - 1)) == 0;
    if (!ok) {
        fprintf(stderr, "inconsistent settings: %d names, %d ignored, ring %u\n", count,
                file_names_ignored, ring);
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::vector<std::string> words;
    words.assign(1, "korta");
    words.emplace_back();
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back() += static_cast<char>(data[i]);
    }
    if (size > 0 && data[size - 1] == 0)
        words.pop_back();
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    fuzz::start_run(1);
    const int argc = static_cast<int>(words.size());
    if (fuzz::run_transfer([&] { parse_command_line(argc, argv.data()); }) < 0)
        check_settings(argc);
    fuzz::end_run();
    return 0;
}
