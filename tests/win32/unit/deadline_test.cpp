// The deadline of a host's next wait, as the Windows and POSIX waits take it.
#include <gtest/gtest.h>

#include "platform/host_deadline.h"

namespace {

// Walks the one deadline the host keeps between calls: naming a time can only bring it forward,
// and taking or forgetting it clears it. That state outlives a test, hence the forget at the
// start.
TEST(HostDeadline, TheEarliestTimeNamedSinceTheLastWaitEndsTheNextOne)
{
    host_deadline_forget();
    EXPECT_EQ(host_deadline_take(5000), 5000) << "nothing named: the wait's own bound";
    host_deadline_name(3000);
    host_deadline_name(2000);
    host_deadline_name(4000);
    EXPECT_EQ(host_deadline_take(5000), 2000) << "the earliest counts";
    EXPECT_EQ(host_deadline_take(5000), 5000) << "taken once";
    host_deadline_name(9000);
    EXPECT_EQ(host_deadline_take(5000), 5000) << "a later time does not lengthen a wait";
    host_deadline_name(1000);
    host_deadline_forget();
    EXPECT_EQ(host_deadline_take(5000), 5000) << "a poll that did not wait forgets it";
}

TEST(HostDeadline, EarlierOfTwoWhereZeroIsNone)
{
    // Zero must not win as the smaller number: 5000 against 0 stays 5000.
    EXPECT_EQ(host_deadline_earlier(5000, 0), 5000);
    EXPECT_EQ(host_deadline_earlier(5000, 7000), 5000);
    EXPECT_EQ(host_deadline_earlier(5000, 100), 100);
}

}  // namespace
