// Protocol A with korta taking the initiative: -g and -G send the files
// found, -R fetches the files named, against a peer that answers each frame
// korta sends with the next piece of the input.
//
// Input: an options byte, then the text of A.NC (the first file -g and -G
// find) and the peer's replies, separated by 0xFF.
//   bits 0-1  the run: korta -g "*.NC", -G "*.NC", -R R1 R2, -R (KORTAGET.DAT)
//   bit 2     stamp the correct check field on each reply that holds an ETX
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "frame/run_config.h"
#include "fuzz_support.h"
#include "protocol_a/protocol_a.h"

namespace {

constexpr size_t tx_budget = 1 << 20;

// The command lines of the four runs, after the program's name.
const char* const runs[4][3] = {
    {"-g", "*.NC", nullptr}, {"-G", "*.NC", nullptr}, {"-R", "R1", "R2"}, {"-R", nullptr, nullptr}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t options = data[0];
    std::vector<std::string> pieces = fuzz::pieces(data + 1, size - 1);
    std::string program = pieces.front();
    pieces.erase(pieces.begin());
    if ((options & 0x04) != 0)
        fuzz::stamp_checks(pieces);

    fuzz::start_run(50);
    fuzz::write_file("A.NC", program);
    fuzz::write_file("B.NC", "%\nO0002\nG01 X1.\nM30\n%\n");
    const int run = options & 0x03;
    if (fuzz::run_transfer([run] { fuzz::parse_words(runs[run]); }) < 0) {
        fuzz::feed_line(std::move(pieces), true, tx_budget);
        fuzz::run_transfer(run < 2 ? protocol_a_send : protocol_a_receive);
    }
    fuzz::end_run();
    return 0;
}
