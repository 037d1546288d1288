// Protocol B receive in each code: what the controller punches comes from
// the input in bursts, each pushed once korta has taken the one before; DSR
// drops after the last (or the line reports an overrun with the last still
// waiting), and a run that has used up its input is ended as by a terminate
// signal. However the reception ends, the file that holds what arrived (the
// one named, or the only file there) holds exactly the bytes counted.
//
// Input: an options byte, then the bursts separated by 0xFF.
//   bits 0-1  the code: found from the first "%", ASCII, ISO, EIA
//   bit 2     no stop code (-p)
//   bit 3     monitor the data (-o)
//   bit 4     an overrun ends the line instead of DSR
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "frame/counters.h"
#include "frame/run_config.h"
#include "fuzz_support.h"
#include "line/line.h"
#include "script_line.h"
#include "tape/protocol_b.h"

namespace {

constexpr size_t tx_budget = 1 << 16;
const char received[] = "R.NC";

void set_options(uint8_t options)
{
    static const int16_t codes[] = {TAPE_CODE_NONE, TAPE_ASCII, TAPE_ISO, TAPE_EIA};
    run_config.tape_code = codes[options & 0x03];
    run_config.no_stop_code = (options >> 2) & 1;
    run_config.monitor = (options & 0x08) != 0 ? 1 : 0;
    run_config.transfer_mode = MODE_RECEIVE;
}

// The size of the file that holds what arrived; 0 when there is none.
long stored_bytes()
{
    long size = fuzz::file_size(received);
    if (size >= 0)
        return size;
    std::vector<std::string> names = fuzz::file_names_here();
    if (names.size() > 1) {
        fprintf(stderr, "the reception left %zu files\n", names.size());
        abort();
    }
    return names.empty() ? 0 : fuzz::file_size(names.front());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    fuzz::start_run(1);
    set_options(data[0]);
    fuzz::feed_line(fuzz::pieces(data + 1, size - 1), false, tx_budget);
    script::state& line = script::line();
    const bool overrun = (data[0] & 0x10) != 0;
    auto feed = line.peer;
    line.peer = [feed, &line, overrun] {
        feed();
        if (fuzz::pieces_left() == 0 && (overrun || line.rx.empty()))
            line.status = overrun ? LINE_OVERRUN : LINE_DSR_OFF;
    };
    fuzz::run_transfer([] { protocol_b_receive(received); });
    fuzz::end_run();
    long stored = stored_bytes();
    if (stored != static_cast<long>(xfer_bytes)) {
        fprintf(stderr, "the file holds %ld bytes, the reception counted %ld\n", stored,
                static_cast<long>(xfer_bytes));
        abort();
    }
    return 0;
}
