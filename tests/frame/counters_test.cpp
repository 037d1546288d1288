// The transfer counters and the progress line.
#include "frame/counters.h"
#include "frame/run_config.h"
#include "frame_fixture.h"

namespace {

class counters_test : public frame_test::frame_fixture {
};

TEST_F(counters_test, progress_sequences)
{
    // With pieces of 50 in 1000 the steps are 5, 10, 15, 20 and so on: the first step and each
    // multiple of ten are written as a number and counted in marks, the others as a dot. That
    // makes 5, 10, 20 to 100, eleven marks. The \r comes just before 50%.
    struct progress_case {
        const char* name;
        uint32_t total;
        int16_t piece;
        int pieces;
        int16_t monitor;
        const char* screen;
        uint16_t shown;
        int16_t marks;
    } cases[] = {
        {"pieces of 5%", 1000, 50, 20, 0, "5%10%.20%.30%.40%.\r50%.60%.70%.80%.90%.100%", 100, 11},
        {"pieces of 10%", 1000, 100, 10, 0, "10%20%30%40%\r50%60%70%80%90%100%", 100, 10},
        {"pieces of 1%", 100, 1, 12, 0, "1%........10%..", 12, 2},
        {"beyond the total: stops at 100", 100, 60, 3, 0, "60%100%", 100, 2},
        {"pieces too small to show", 100000, 100, 9, 0, "", 0, 0},
        {"echo monitor draws nothing", 1000, 50, 20, 1, "", 100, 11},
        {"quiet monitor draws nothing", 1000, 50, 20, 2, "", 100, 11},
        {"no total yet", 0, 50, 4, 0, "", 0, 0},
    };
    for (const progress_case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        progress_total = c.total;
        run_config.monitor = c.monitor;
        for (int i = 0; i < c.pieces; ++i)
            show_progress(c.piece);
        EXPECT_EQ(fake::screen(), c.screen);
        EXPECT_EQ(progress_shown, c.shown);
        EXPECT_EQ(progress_marks, c.marks);
        // The byte counts go on where the display stops: three pieces of 60 with a total of 100
        // give 180 bytes, though 100% is shown.
        EXPECT_EQ(progress_bytes, c.piece * c.pieces);
        EXPECT_EQ(xfer_bytes, c.piece * c.pieces);
    }
}

TEST_F(counters_test, a_piece_counts_the_bytes_sent_in_32_bits)
{
    progress_total = 100000;
    show_progress(1000);
    EXPECT_EQ(xfer_bytes, 1000);
    EXPECT_EQ(progress_bytes, 1000);
    // 3 * 32767 is 98301, more than 16 bits hold, so neither the argument nor the counters may be
    // narrowed.
    show_progress(3 * 32767);  // a buffer of 32767 LF sent with -f
    EXPECT_EQ(xfer_bytes, 1000 + 3 * 32767);
    EXPECT_EQ(progress_bytes, 1000 + 3 * 32767);
}

TEST_F(counters_test, percentages_of_large_files_do_not_wrap)
{
    // Percentages round down. In the first row 42979672 of 50000000 is 85.9, shown as 85; in the
    // fourth, one byte short of the total still gives 99.
    struct large_case {
        uint32_t total;
        int32_t before;
        uint16_t shown;
    } cases[] = {
        {50000000, 42949672, 85},          // bytes x 100 would pass 2^32
        {0x7FFFFFFF, 0x3FFFFFFF, 50},      // the largest size the platform gives
        {0x7FFFFFFF, 0x7FFFFFFF - 60000, 99},
        {43000000, 42999999 - 30000, 99},  // just below the whole
        {43000000, 43000000 - 30000, 100},
    };
    for (const large_case& c : cases) {
        SCOPED_TRACE(c.total);
        SetUp();
        progress_total = c.total;
        // Setting the count directly lets a single piece reach the interesting value.
        progress_bytes = c.before;
        show_progress(30000);
        EXPECT_EQ(progress_shown, c.shown);
    }
}

TEST_F(counters_test, reset_leaves_the_byte_total)
{
    progress_total = 1000;
    show_progress(510);
    // The reset leaves xfer_bytes and progress_total alone, which is why the fixture's SetUp
    // clears those two itself.
    progress_reset();
    EXPECT_EQ(xfer_bytes, 510);
    EXPECT_EQ(progress_total, 1000u);
    EXPECT_EQ(progress_bytes, 0);
    EXPECT_EQ(progress_shown, 0);
    EXPECT_EQ(progress_marks, 0);
}

} // namespace
