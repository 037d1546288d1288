// The pending block never holds more than PENDING_MAX bytes of text.
#include "tape/pending.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks that pending_append takes a text whole or refuses it whole, with pending_len and the
// closing zero of pending_block kept in step. The block is global, so each row and test starts
// with pending_clear.
TEST(Pending, AppendStopsAtTheLimit)
{
    struct row {
        size_t held, added;
        int16_t result;
    };
    // The limit is 4090: 4000 + 90 fits, 4000 + 91 gives -1, and a full block still accepts an
    // empty text.
    const row rows[] = {{0, 0, 0},      {0, 4090, 0},  {0, 4091, -1}, {4000, 90, 0},
                        {4000, 91, -1}, {4090, 1, -1}, {4090, 0, 0},  {0, 5000, -1}};
    for (const row &r : rows) {
        pending_clear();
        const std::string held(r.held, 'H');
        ASSERT_EQ(pending_append(held.c_str()), 0);
        const std::string added(r.added, 'A');
        EXPECT_EQ(pending_append(added.c_str()), r.result) << r.held << " + " << r.added;
        const std::string want = r.result == 0 ? held + added : held;
        EXPECT_EQ(pending_len, static_cast<int16_t>(want.size()));
        EXPECT_EQ(std::string(pending_block), want);
    }
}

TEST(Pending, ClearEmptiesTheBlock)
{
    pending_clear();
    ASSERT_EQ(pending_append("G01X1\n"), 0);
    ASSERT_EQ(pending_append("M30\n"), 0);
    EXPECT_STREQ(pending_block, "G01X1\nM30\n");
    pending_clear();
    EXPECT_EQ(pending_len, 0);
    EXPECT_STREQ(pending_block, "");
}

} // namespace
