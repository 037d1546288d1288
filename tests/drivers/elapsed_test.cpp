// The BIOS seconds timers: the PC-98 calendar seconds and the IBM ticks.
#include "rig.h"

namespace {

class elapsed : public sim_test {
protected:
    void SetUp() override { start(sim::family::bare); }
    // The seconds are BCD, so 0x59 is followed by 0x00.
    void seconds(uint8_t bcd) { sim::bios().calendar[5] = bcd; }
    void ticks(uint32_t t) { sim::poke_dword(0x40, 0x6C, t); }
};

TEST_F(elapsed, pc98_counts_changes_of_the_seconds_and_asks_two_for_one)
{
    struct {
        int16_t n;
        // The first change can come right after the start, so one change does not prove a whole
        // second; n = 1 therefore needs two, like n = 2.
        int changes_needed;
    } cases[] = {{1, 2}, {2, 2}, {3, 3}, {5, 5}};
    for (auto& c : cases) {
        // Starting at 58 takes the longer cases through the wrap from 59 to 00.
        uint8_t s = 0x58;
        seconds(s);
        // An argument of 0 restarts the count from the second now showing.
        EXPECT_EQ(elapsed_check_pc98(0), 0);
        for (int seen = 0; seen < c.changes_needed; ++seen) {
            // Polled many times within one second: a change counts once.
            for (int poll = 0; poll < 3; ++poll)
                EXPECT_EQ(elapsed_check_pc98(c.n), 0) << "n=" << c.n << " after " << seen;
            s = s == 0x59 ? 0x00 : static_cast<uint8_t>(s + 1);
            seconds(s);
        }
        EXPECT_EQ(elapsed_check_pc98(c.n), 1) << "n=" << c.n;
        // Once reached, the result holds on further polls within the same second.
        EXPECT_EQ(elapsed_check_pc98(c.n), 1) << "n=" << c.n;
    }
}

TEST_F(elapsed, pc98_restart_forgets_earlier_changes)
{
    seconds(0x10);
    elapsed_check_pc98(0);
    seconds(0x11);
    EXPECT_EQ(elapsed_check_pc98(2), 0);
    elapsed_check_pc98(0);
    seconds(0x12);
    // Had the change to 0x11 survived the restart, this would be the second change and give 1.
    EXPECT_EQ(elapsed_check_pc98(2), 0);
    seconds(0x13);
    EXPECT_EQ(elapsed_check_pc98(2), 1);
}

TEST_F(elapsed, ibm_counts_18_ticks_a_second_also_across_midnight)
{
    // Ticks in a day; the BIOS count returns to 0 at midnight, so from day - 10 to 7 is 10 + 7 =
    // 17 ticks, one short of a second.
    const uint32_t day = 0x1800B0;
    struct {
        const char* what;
        uint32_t start, now;
        int16_t n;
        int16_t passed;
    } cases[] = {
        {"17 ticks", 1000, 1017, 1, 0},
        {"18 ticks", 1000, 1018, 1, 1},
        {"179 s", 0x10000, 0x10000 + 179 * 18 + 17, 180, 0},
        {"180 s over a low-word carry", 0xFFF0, 0xFFF0 + 180 * 18, 180, 1},
        {"midnight, 17 ticks", day - 10, 7, 1, 0},
        {"midnight, 18 ticks", day - 10, 8, 1, 1},
        {"midnight, 2 s", day - 18, 18, 2, 1},
        {"midnight, 3 s not yet", day - 18, 18, 3, 0},
    };
    for (auto& c : cases) {
        // The start tick must be in place before the call with 0, which takes it as the reference.
        ticks(c.start);
        EXPECT_EQ(elapsed_check_ibm(0), 0);
        ticks(c.now);
        EXPECT_EQ(elapsed_check_ibm(c.n), c.passed) << c.what;
    }
}

}  // namespace
