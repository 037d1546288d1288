// The transfer counters and the percentage progress line.
//
// The line shows a labelled mark ("30%", "20KB") each time the value reaches
// the next multiple of ten and a dot for every other rise; a carriage return
// before the marks near 50 starts the line again so it fits the screen.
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

namespace {

enum { FULL_PERCENT = 100 };

// Returns bytes as a percentage of total (not 0), at most 100, in 32 bits:
// a total too large to take bytes x 100 is halved with bytes until it is
// not, which costs no precision a whole percentage shows.
uint16_t percent_of(int32_t bytes, uint32_t total)
{
    if (bytes <= 0)
        return 0;
    uint32_t done = static_cast<uint32_t>(bytes);
    if (done >= total)
        return FULL_PERCENT;
    while (total > 0xFFFFFFFFu / FULL_PERCENT) {
        total >>= 1;
        done >>= 1;
    }
    return static_cast<uint16_t>(done * FULL_PERCENT / total);
}

// Draws a rise of the display to value: a labelled mark (format holds one
// %d) when value has reached the next multiple of ten marks, after a
// carriage return when restart_line is set; otherwise a dot.
void draw_rise(uint16_t value, const char* format, bool restart_line)
{
    progress_shown = value;
    if (static_cast<int32_t>(progress_marks) * 10 <= static_cast<int32_t>(value)) {
        if (run_config.monitor == 0) {
            if (restart_line)
                screen_write("\r", 1);
            screen_printf(format, value);
        }
        ++progress_marks;
    } else if (run_config.monitor == 0) {
        screen_write(".", 1);
    }
}

void draw_percentage(void)
{
    if (progress_total == 0)
        return;
    uint16_t value = percent_of(progress_bytes, progress_total);
    if (value > progress_shown)
        draw_rise(value, "%d%%", value >= 46 && value <= 54);
}

}  // namespace

void progress_start(int32_t count)
{
    progress_total = count > 0 ? static_cast<uint32_t>(count) : 100000u;
    progress_reset();
}

void show_progress(int32_t bytes)
{
    xfer_bytes += bytes;
    progress_bytes += bytes;
    draw_percentage();
}

void show_kilobytes(void)
{
    // Whole thousands of bytes: (bytes x 100) / 100000 without the product,
    // which would overflow past 42 MB.
    uint16_t value = static_cast<uint16_t>(static_cast<uint32_t>(progress_bytes) / 1000u);
    if (value > progress_shown)
        draw_rise(value, "%dKB", value % 50 < 5);
}
