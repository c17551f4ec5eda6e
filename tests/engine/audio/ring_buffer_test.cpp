#include "audio/ring_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

namespace tavox::audio {
namespace {

TEST(SpscRingTest, RoundsCapacityUpToAPowerOfTwo) {
    EXPECT_EQ(SpscRing<int16_t>(5).capacity(), 8u);
    EXPECT_EQ(SpscRing<int16_t>(8).capacity(), 8u);
    EXPECT_EQ(SpscRing<int16_t>(0).capacity(), 2u);
}

TEST(SpscRingTest, PushStopsWhenFullAndPopKeepsOrder) {
    SpscRing<int> ring(4);
    const std::vector<int> items = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(ring.push(items), 4u);
    EXPECT_EQ(ring.readable(), 4u);
    EXPECT_EQ(ring.writable(), 0u);

    std::vector<int> out(3);
    EXPECT_EQ(ring.pop(out), 3u);
    EXPECT_EQ(out, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ring.writable(), 3u);

    // These wrap around the end of the storage.
    EXPECT_EQ(ring.push(std::span(items).subspan(4)), 2u);
    out.assign(8, 0);
    EXPECT_EQ(ring.pop(out), 3u);
    EXPECT_EQ((std::vector<int>{out[0], out[1], out[2]}), (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(ring.pop(out), 0u);
}

TEST(SpscRingTest, DiscardDropsTheOldest) {
    SpscRing<int> ring(8);
    const std::vector<int> items = {1, 2, 3, 4, 5};
    ring.push(items);
    EXPECT_EQ(ring.discard(3), 3u);
    std::vector<int> out(8);
    ASSERT_EQ(ring.pop(out), 2u);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(ring.discard(10), 0u);
}

TEST(SpscRingTest, WrapsManyTimes) {
    SpscRing<int> ring(8);
    int next = 0;
    int expected = 0;
    for (int round = 0; round < 1000; ++round) {
        std::vector<int> in(static_cast<size_t>(round % 7 + 1));
        std::iota(in.begin(), in.end(), next);
        ASSERT_EQ(ring.push(in), in.size());
        next += static_cast<int>(in.size());
        std::vector<int> out(in.size());
        ASSERT_EQ(ring.pop(out), out.size());
        for (int value : out) {
            ASSERT_EQ(value, expected++);
        }
    }
}

TEST(SpscRingTest, PushOverwriteDropsTheOldest) {
    SpscRing<int> ring(4);
    EXPECT_EQ(ring.pushOverwrite(std::vector<int>{1, 2, 3}), 0u);
    EXPECT_EQ(ring.pushOverwrite(std::vector<int>{4, 5, 6}), 2u);
    std::vector<int> out(8);
    ASSERT_EQ(ring.pop(out), 4u);
    EXPECT_EQ((std::vector<int>{out[0], out[1], out[2], out[3]}), (std::vector<int>{3, 4, 5, 6}));

    // More than fits at once: only the newest stay.
    EXPECT_EQ(ring.pushOverwrite(std::vector<int>{7, 8}), 0u);
    EXPECT_EQ(ring.pushOverwrite(std::vector<int>{9, 10, 11, 12, 13, 14}), 2u);
    ASSERT_EQ(ring.pop(out), 4u);
    EXPECT_EQ((std::vector<int>{out[0], out[1], out[2], out[3]}),
              (std::vector<int>{11, 12, 13, 14}));
}

// One thread produces a counting sequence in uneven pieces, another consumes
// it in other uneven pieces: nothing may be lost, doubled or reordered.
TEST(SpscRingTest, ProducerAndConsumerThreads) {
    constexpr uint32_t kTotal = 2'000'000;
    SpscRing<uint32_t> ring(1000);

    std::thread producer([&ring] {
        std::vector<uint32_t> piece;
        uint32_t next = 0;
        size_t size = 1;
        while (next < kTotal) {
            size = size % 97 + 1;
            piece.resize(std::min<size_t>(size, kTotal - next));
            std::iota(piece.begin(), piece.end(), next);
            std::span<const uint32_t> rest(piece);
            while (!rest.empty()) {
                const size_t pushed = ring.push(rest);
                rest = rest.subspan(pushed);
                if (pushed == 0) {
                    std::this_thread::yield();
                }
            }
            next += static_cast<uint32_t>(piece.size());
        }
    });

    uint32_t expected = 0;
    bool inOrder = true;
    std::vector<uint32_t> out;
    size_t size = 1;
    while (expected < kTotal && inOrder) {
        size = size % 61 + 1;
        out.resize(size);
        const size_t got = ring.pop(out);
        if (got == 0) {
            std::this_thread::yield();
        }
        for (size_t i = 0; i < got; ++i) {
            inOrder = inOrder && out[i] == expected++;
        }
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(expected, kTotal);
    EXPECT_EQ(ring.readable(), 0u);
}

// The producer never waits and overwrites what the consumer has not taken:
// the consumer may miss values but must never get a torn piece, one partly
// overwritten while it was copied. Each piece it gets must therefore be
// consecutive and later than the one before.
TEST(SpscRingTest, OverwritingProducerAndConsumerThreads) {
    constexpr uint32_t kTotal = 3'000'000;
    SpscRing<uint32_t> ring(64);
    std::atomic<bool> done{false};

    std::thread producer([&ring, &done] {
        std::vector<uint32_t> piece;
        uint32_t next = 1;
        size_t size = 1;
        while (next <= kTotal) {
            size = size % 29 + 1;
            piece.resize(std::min<size_t>(size, kTotal - next + 1));
            std::iota(piece.begin(), piece.end(), next);
            ring.pushOverwrite(piece);
            next += static_cast<uint32_t>(piece.size());
        }
        done.store(true);
    });

    uint32_t last = 0;
    size_t received = 0;
    bool ordered = true;
    std::vector<uint32_t> out;
    size_t size = 1;
    for (bool finished = false; !finished && ordered;) {
        finished = done.load();  // one more pass after the producer ended
        size = size % 41 + 1;
        out.resize(size);
        for (size_t got = ring.pop(out); got > 0 && ordered; got = ring.pop(out)) {
            ordered = out[0] > last;
            for (size_t i = 1; i < got; ++i) {
                ordered = ordered && out[i] == out[i - 1] + 1;
            }
            last = out[got - 1];
            received += got;
        }
    }
    producer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(last, kTotal);  // the newest values are never dropped
    EXPECT_GT(received, 0u);
}

}  // namespace
}  // namespace tavox::audio
