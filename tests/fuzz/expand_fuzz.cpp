// Sub-program expansion over files taken from the input: the top-level
// program, two programs it may call and the macro file, sent on a tape
// line in the code and with the options the input chooses.
//
// Input: an options byte, then the texts of MAIN, B:1001, B:1002 and
// MCATMAC separated by 0xFF (missing pieces leave the file out).
//   bits 0-1  comments: sent, -k, -K (3 counts as sent)
//   bit 2     L-form headers (-m)
//   bits 3-4  tape code: ASCII, ISO, EIA, ASCII with CR LF (-f)
//   bit 5     paper-tape leader and trailer (-t)
#include <stddef.h>
#include <stdint.h>

#include "frame/run_config.h"
#include "fuzz_support.h"
#include "tape/protocol_b.h"

namespace {

constexpr size_t tx_budget = 1 << 16;
const char* const file_order[] = {"MAIN", "B:1001", "B:1002", "MCATMAC"};

void set_options(uint8_t options)
{
    run_config.comment_mode = (options & 0x03) == 3 ? 0 : options & 0x03;
    run_config.l_form = (options >> 2) & 1;
    static const int16_t codes[] = {TAPE_ASCII, TAPE_ISO, TAPE_EIA, TAPE_ASCII};
    run_config.tape_code = codes[(options >> 3) & 0x03];
    run_config.crlf = ((options >> 3) & 0x03) == 3;
    run_config.tape_feed = (options >> 5) & 1;
    run_config.monitor = 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<std::string> texts = fuzz::pieces(data + 1, size - 1);
    fuzz::start_run(1);
    set_options(data[0]);
    for (size_t i = 0; i < texts.size() && i < 4; ++i)
        fuzz::write_file(file_order[i], texts[i]);
    fuzz::feed_line({}, false, tx_budget);
    fuzz::run_transfer([] { expand_file("MAIN", 1, 1, 1, nullptr); });
    fuzz::end_run();
    return 0;
}
