// The protocol A server (-S) against a peer that answers each frame korta
// sends with the next piece of the input: the frame reader, GTD with and
// without sub-program expansion, RTD, and the retries after bad frames.
// Every file the server opens must lie in its working directory, whether
// named by the peer, by a call line or through a symbolic link.
//
// Input: an options byte, then the peer's replies separated by 0xFF.
//   bit 0  sub-program expansion off (-n)
//   bit 1  stamp the correct check field on each reply that holds an ETX,
//          so that mutations reach past the frame check
//   bit 2  the command line names P1 (the file for a GTD without a name)
#include <stddef.h>
#include <stdint.h>

#include "frame/run_config.h"
#include "fuzz_support.h"
#include "protocol_a/protocol_a.h"

namespace {

constexpr size_t tx_budget = 1 << 20;

// Programs on the server's disk: one that calls a sub-program with macro
// arguments, the sub-program, the macro file, and a link to a file of the
// parent directory. The parent directory holds programs of the same names,
// which a name that leaves the directory opens.
void write_programs()
{
    for (const char* dir : {"", "../"}) {
        const std::string at = dir;
        fuzz::write_file(at + "P1", "%\nO0001\n(C B:1001 @A)\nG01 X1.\nM30\n%\n");
        fuzz::write_file(at + "B:1001", "%\nG01 X2. Y3.\nM99\n%\n");
        fuzz::write_file(at + "MCATMAC", "@A:X*=X5.\n");
    }
    fuzz::link_file("LINKED", "../secret.txt");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t options = data[0];
    std::vector<std::string> replies = fuzz::pieces(data + 1, size - 1);
    if ((options & 0x02) != 0)
        fuzz::stamp_checks(replies);

    fuzz::start_run(50);
    write_programs();
    run_config.a_server = 1;
    run_config.transfer_mode = MODE_SERVER;
    run_config.expand_subprograms = (options & 0x01) != 0 ? 0 : 1;
    if ((options & 0x04) != 0)
        file_names[0] = "P1";
    fuzz::confine_opens(true);
    fuzz::feed_line(std::move(replies), true, tx_budget);
    fuzz::run_transfer(protocol_a_server);
    fuzz::end_run();
    return 0;
}
