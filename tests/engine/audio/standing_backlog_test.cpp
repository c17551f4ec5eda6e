#include "audio/standing_backlog.h"

#include <gtest/gtest.h>

namespace tavox::audio {
namespace {

constexpr size_t kRate = 8000;
constexpr size_t kWindow = kRate;       // a second
constexpr size_t kMargin = kRate / 50;  // 20 ms
constexpr size_t kPeriod = 160;         // 20 ms requests
constexpr size_t kCallbacksPerWindow = kWindow / kPeriod;

// Runs a window of callbacks whose queue sits at base and rises by one
// frame's push between them; returns what was dropped at its end.
size_t window(StandingBacklog& backlog, size_t base, size_t period = kPeriod) {
    size_t dropped = 0;
    for (size_t i = 0; i < kWindow / period; ++i) {
        dropped += backlog.observe(base + (i % 2) * period, period);
    }
    return dropped;
}

TEST(StandingBacklogTest, SteadyQueueIsLeftAlone) {
    StandingBacklog backlog(kWindow, kMargin);
    for (int second = 0; second < 5; ++second) {
        EXPECT_EQ(window(backlog, kPeriod), 0u);
    }
}

TEST(StandingBacklogTest, BacklogLeftByAStallGoesAfterASecondAndOnlyTheExcess) {
    StandingBacklog backlog(kWindow, kMargin);
    // 100 ms more than needed sat in the queue for a whole second.
    const size_t stalled = kPeriod + kMargin + 800;
    EXPECT_EQ(window(backlog, stalled), 800u);
    EXPECT_EQ(window(backlog, kPeriod), 0u);
}

TEST(StandingBacklogTest, ABriefPeakIsNotTrimmed) {
    StandingBacklog backlog(kWindow, kMargin);
    size_t dropped = 0;
    for (size_t i = 0; i < kCallbacksPerWindow; ++i) {
        // Near empty once: the queue was needed, whatever it held otherwise.
        dropped += backlog.observe(i == 10 ? 0 : 2000, kPeriod);
    }
    EXPECT_EQ(dropped, 0u);
}

TEST(StandingBacklogTest, LongDevicePeriodsKeepWhatOneRequestNeeds) {
    StandingBacklog backlog(kWindow, kMargin);
    constexpr size_t kLongPeriod = 800;  // 100 ms at a time
    EXPECT_EQ(window(backlog, kLongPeriod, kLongPeriod), 0u);
    EXPECT_EQ(window(backlog, kLongPeriod + kMargin + 400, kLongPeriod), 400u);
}

}  // namespace
}  // namespace tavox::audio
