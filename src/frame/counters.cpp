// The transfer counters and the percentage progress line.
//
// The line shows a labelled mark ("30%") each time the value reaches the
// next multiple of ten and a dot for every other rise; a carriage return
// before the mark near 50% starts the line again so it fits the screen.
#include "frame/counters.h"

#include "frame/report.h"
#include "frame/run_config.h"

int32_t xfer_bytes;
int32_t progress_bytes;
uint32_t progress_total;
uint16_t progress_shown;
int16_t progress_marks;

void progress_reset(void)
{
    progress_bytes = 0;
    progress_marks = 0;
    progress_shown = 0;
}

void show_progress(int16_t bytes, int16_t lines)
{
    int16_t piece = static_cast<int16_t>(bytes + lines);
    progress_bytes += piece;
    xfer_bytes += piece;
    if (progress_total == 0)
        return;
    uint16_t value =
        static_cast<uint16_t>(static_cast<uint32_t>(progress_bytes) * 100u / progress_total);
    if (value <= progress_shown)
        return;
    progress_shown = value;
    if (static_cast<int32_t>(progress_marks) * 10 <= static_cast<int32_t>(value)) {
        if (run_config.monitor == 0) {
            if (value >= 46 && value <= 54)
                screen_write("\r", 1);
            screen_printf("%d%%", value);
        }
        ++progress_marks;
    } else if (run_config.monitor == 0) {
        screen_write(".", 1);
    }
}
