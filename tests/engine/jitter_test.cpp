// The jitter buffer at its edges: timestamps that wrap, packets out of
// order, a burst after a stall, more packets than it has room for, and its
// delay coming back down once the jitter stops.
#include "media/jitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace tavox::media {
namespace {

constexpr uint32_t kStep = 20;

// A payload that carries its full 32-bit timestamp.
std::vector<uint8_t> stamped(uint32_t timestamp) {
    std::vector<uint8_t> p(sizeof timestamp);
    std::memcpy(p.data(), &timestamp, sizeof timestamp);
    return p;
}

uint32_t stampOf(const std::vector<uint8_t>& payload) {
    uint32_t timestamp = 0;
    std::memcpy(&timestamp, payload.data(), sizeof timestamp);
    return timestamp;
}

constexpr int64_t kGap = -1;

// Plays one get per tick after the tick's arrivals, which are frame numbers
// counted from start; returns the frame number each tick played, kGap for a
// gap.
std::vector<int64_t> play(JitterBuffer& buffer, uint32_t start,
                          const std::vector<std::vector<uint32_t>>& arrivals,
                          uint32_t spanMs = kStep) {
    std::vector<int64_t> played;
    std::vector<uint8_t> payload;
    for (const auto& arriving : arrivals) {
        for (uint32_t frame : arriving) {
            buffer.put(stamped(start + frame * spanMs), start + frame * spanMs, spanMs);
        }
        played.push_back(buffer.get(payload) == JitterBuffer::Result::Frame
                             ? static_cast<int64_t>((stampOf(payload) - start) / spanMs)
                             : kGap);
    }
    return played;
}

// Frame t arrives in tick t, except where changed.
std::vector<std::vector<uint32_t>> even(uint32_t ticks) {
    std::vector<std::vector<uint32_t>> arrivals;
    for (uint32_t t = 0; t < ticks; ++t) {
        arrivals.push_back({t});
    }
    return arrivals;
}

bool playsInOrder(const std::vector<int64_t>& played) {
    std::vector<int64_t> frames;
    std::copy_if(played.begin(), played.end(), std::back_inserter(frames),
                 [](int64_t f) { return f != kGap; });
    return std::adjacent_find(frames.begin(), frames.end(), std::greater_equal<>()) == frames.end();
}

TEST(JitterBufferEdgeTest, TimestampsThatWrapChangeNothing) {
    // Jitter of a step on every other frame, then even arrival: the buffer
    // grows and shrinks its delay across the wrap exactly as away from it.
    std::vector<std::vector<uint32_t>> arrivals;
    for (uint32_t t = 0; t < 200; ++t) {
        arrivals.push_back(t % 2 == 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>{t - 1, t});
    }
    for (uint32_t t = 200; t < 700; ++t) {
        arrivals.push_back({t});
    }
    JitterBuffer reference;
    const std::vector<int64_t> expected = play(reference, 1000, arrivals);
    ASSERT_TRUE(playsInOrder(expected));
    // Starts that put the wrap of the unsigned and of the signed difference
    // inside the call.
    for (uint32_t start : {0xFFFFFFFFu - 3000u, 0x7FFFFFFFu - 3000u, 0xFFFFFFFFu - 7u}) {
        SCOPED_TRACE(start);
        JitterBuffer buffer;
        EXPECT_EQ(play(buffer, start, arrivals), expected);
        EXPECT_EQ(buffer.stats().late, reference.stats().late);
    }
}

TEST(JitterBufferEdgeTest, ReorderedFramesPlayInOrder) {
    struct Case {
        const char* name;
        std::vector<std::vector<uint32_t>> arrivals;
        int gapsAfterSettling;
    };
    std::vector<std::vector<uint32_t>> swappedInTick = even(200);
    std::vector<std::vector<uint32_t>> swappedAcrossTicks = even(200);
    for (uint32_t t = 10; t + 1 < 200; t += 4) {
        swappedInTick[t] = {t + 1, t};
        swappedInTick[t + 1] = {};
        // Frame t comes a tick after frame t + 1.
        swappedAcrossTicks[t] = {t + 1};
        swappedAcrossTicks[t + 1] = {t};
    }
    // Swapped within the tick they are due in: nothing to wait for. A
    // frame a tick late: the buffer learns to wait a tick.
    const Case cases[] = {{"swapped within a tick", swappedInTick, 0},
                          {"swapped across ticks", swappedAcrossTicks, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JitterBuffer buffer;
        const std::vector<int64_t> played = play(buffer, 0, c.arrivals);
        EXPECT_TRUE(playsInOrder(played));
        EXPECT_EQ(std::count(played.begin() + 50, played.end(), kGap), c.gapsAfterSettling);
    }
}

TEST(JitterBufferEdgeTest, AfterALongStallItPlaysThePresentNotTheBacklog) {
    // 50 even frames, nothing for 40 ticks, then the 40 held-up frames and
    // the current one at once, then even again.
    std::vector<std::vector<uint32_t>> arrivals = even(50);
    for (int t = 0; t < 40; ++t) {
        arrivals.push_back({});
    }
    std::vector<uint32_t> burst;
    for (uint32_t f = 50; f <= 90; ++f) {
        burst.push_back(f);
    }
    arrivals.push_back(burst);
    for (uint32_t f = 91; f < 200; ++f) {
        arrivals.push_back({f});
    }
    JitterBuffer buffer;
    const std::vector<int64_t> played = play(buffer, 0, arrivals);
    EXPECT_TRUE(playsInOrder(played));
    // From the burst on, each tick plays the frame sent in it: the stale
    // frames are not played a second and more behind.
    for (size_t t = 90; t < played.size(); ++t) {
        EXPECT_EQ(played[t], static_cast<int64_t>(t)) << "tick " << t;
    }
}

TEST(JitterBufferEdgeTest, AfterAShortStallTheHeldUpFramesPlayWhenNotTooLate) {
    // 5 ticks of nothing, then those 5 frames at once: they are late; the
    // buffer grows to cover such a delay and then plays on without gaps.
    std::vector<std::vector<uint32_t>> arrivals = even(50);
    for (int t = 0; t < 5; ++t) {
        arrivals.push_back({});
    }
    arrivals.push_back({50, 51, 52, 53, 54, 55});
    for (uint32_t f = 56; f < 150; ++f) {
        arrivals.push_back({f});
    }
    JitterBuffer buffer;
    const std::vector<int64_t> played = play(buffer, 0, arrivals);
    EXPECT_TRUE(playsInOrder(played));
    EXPECT_EQ(buffer.stats().late, 5u);
    EXPECT_EQ(std::count(played.begin() + 70, played.end(), kGap), 0);
    EXPECT_EQ(played.back(), 149 - 5) << "the delay grew by the stall";
}

TEST(JitterBufferEdgeTest, ItsDelayComesBackDownWhenTheJitterStops) {
    // A step of jitter for 4 s, then 12 s of even arrival: in the end each
    // frame plays in the tick it comes, no longer a step later.
    std::vector<std::vector<uint32_t>> arrivals;
    for (uint32_t t = 0; t < 200; ++t) {
        arrivals.push_back(t % 2 == 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>{t - 1, t});
    }
    for (uint32_t t = 200; t < 800; ++t) {
        arrivals.push_back({t});
    }
    JitterBuffer buffer;
    const std::vector<int64_t> played = play(buffer, 0, arrivals);
    EXPECT_TRUE(playsInOrder(played));
    EXPECT_EQ(played[190] + 1, 190) << "under jitter it plays a step behind";
    EXPECT_EQ(played.back(), 799);
    EXPECT_EQ(buffer.stats().late, 1u) << "only the first jittered frame";
}

TEST(JitterBufferEdgeTest, MorePacketsThanItHoldsKeepTheEarliest) {
    // 10 ms packets: twice as many fit in its reach as it has room for.
    const uint32_t span = kStep / 2;
    std::vector<std::vector<uint32_t>> arrivals = even(20);
    std::vector<uint32_t> burst;
    for (uint32_t f = 20; f < 20 + 2 * JitterBuffer::kBlocks; ++f) {
        burst.push_back(f);
    }
    std::reverse(burst.begin(), burst.end());  // the earliest last: others make room
    arrivals.push_back(burst);
    for (size_t t = 0; t < JitterBuffer::kBlocks + 10; ++t) {
        arrivals.push_back({});
    }
    JitterBuffer buffer;
    const std::vector<int64_t> played = play(buffer, 0, arrivals, span);
    ASSERT_TRUE(playsInOrder(played));
    std::vector<int64_t> fromBurst;
    std::copy_if(played.begin() + 20, played.end(), std::back_inserter(fromBurst),
                 [](int64_t f) { return f != kGap; });
    ASSERT_EQ(fromBurst.size(), JitterBuffer::kBlocks);
    EXPECT_EQ(fromBurst.front(), 20);
    EXPECT_EQ(fromBurst.back(), static_cast<int64_t>(20 + JitterBuffer::kBlocks - 1));
    EXPECT_EQ(buffer.stats().dropped, JitterBuffer::kBlocks);
}

TEST(JitterBufferEdgeTest, AFrameFarAheadIsNotHeldButAJumpIsFollowed) {
    std::vector<std::vector<uint32_t>> arrivals = even(50);
    arrivals[20].push_back(20 + 5000);  // a stray from far ahead
    // The sender jumps 10,000 frames ahead for good at tick 50.
    for (uint32_t t = 50; t < 100; ++t) {
        arrivals.push_back({t + 10000});
    }
    JitterBuffer buffer;
    const std::vector<int64_t> played = play(buffer, 0, arrivals);
    EXPECT_EQ(std::count(played.begin(), played.end(), 5020), 0);
    // After a loss streak long enough to start over, the new clock plays.
    EXPECT_EQ(played.back(), 99 + 10000);
    EXPECT_TRUE(playsInOrder(played));
}

}  // namespace
}  // namespace tavox::media
