#include <gtest/gtest.h>

#include <atomic>

#include "sound/fixtures.h"
#include "sound/soundsource.h"

namespace pelora::sound {
namespace {

using test::ReadAll;

TEST(ToneSourceTest, ToneHasItsLengthAndPitch) {
    struct Case {
        int frequency;
        int ms;
    };
    const Case cases[] = {{2000, 15}, {1000, 500}, {700, 30}, {440, 1}};
    for (const Case& c : cases) {
        auto tone = MakeTone(c.frequency, c.ms);
        ASSERT_NE(tone, nullptr);
        EXPECT_EQ(tone->format(), (AudioFormat{kToneRate, 1}));
        const std::vector<int16_t> samples = ReadAll(*tone, 100);
        EXPECT_EQ(samples.size(), static_cast<size_t>(c.ms) * kToneRate / 1000) << c.frequency;
        if (c.ms >= 15) {
            EXPECT_EQ(test::StrongestOf(samples, 1, kToneRate, {440, 700, 1000, 2000}),
                      c.frequency);
        }
        // Ramps at both ends: no click.
        EXPECT_EQ(samples.front(), 0);
        EXPECT_LT(std::abs(samples.back()), 1000);
    }
}

TEST(ToneSourceTest, TonesFollowOneAnother) {
    auto tones = MakeTones({{5000, 50}, {2000, 50}});
    ASSERT_NE(tones, nullptr);
    const std::vector<int16_t> samples = ReadAll(*tones, 100);
    const size_t each = 50 * kToneRate / 1000;
    ASSERT_EQ(samples.size(), 2 * each);
    const std::vector<int16_t> first(samples.begin(), samples.begin() + each);
    const std::vector<int16_t> second(samples.begin() + each, samples.end());
    EXPECT_EQ(test::StrongestOf(first, 1, kToneRate, {2000, 5000}), 5000);
    EXPECT_EQ(test::StrongestOf(second, 1, kToneRate, {2000, 5000}), 2000);
    EXPECT_EQ(MakeTones({}), nullptr);
    EXPECT_EQ(MakeTones({{5000, 50}, {0, 50}}), nullptr);
}

TEST(ToneSourceTest, NoToneForNonsense) {
    EXPECT_EQ(MakeTone(0, 100), nullptr);
    EXPECT_EQ(MakeTone(-5, 100), nullptr);
    EXPECT_EQ(MakeTone(1000, 0), nullptr);
    EXPECT_EQ(MakeTone(1000, -1), nullptr);
    EXPECT_EQ(MakeTone(kToneRate / 2, 100), nullptr);
}

constexpr size_t kPairFrames = 2 * kBurstToneMs * kToneRate / 1000;

TEST(ToneSourceTest, BurstIsTwentyPairs) {
    auto burst = MakeRingBurst(nullptr);
    const std::vector<int16_t> samples = ReadAll(*burst, 1000);
    ASSERT_EQ(samples.size(), kBurstPairs * kPairFrames);
    const std::vector<int16_t> low(samples.begin(), samples.begin() + kPairFrames / 2);
    const std::vector<int16_t> high(samples.begin() + kPairFrames / 2,
                                    samples.begin() + kPairFrames);
    EXPECT_EQ(test::StrongestOf(low, 1, kToneRate, {700, 2000}), 700);
    EXPECT_EQ(test::StrongestOf(high, 1, kToneRate, {700, 2000}), 2000);
}

// The question comes before each pair, so a stop ends the burst before its
// next pair, never within one.
TEST(ToneSourceTest, BurstStopsBetweenPairs) {
    for (int pairs : {0, 1, 3, 19}) {
        std::atomic<int> asked{0};
        auto burst = MakeRingBurst([&] { return asked.fetch_add(1) < pairs; });
        // Reads that do not line up with the pairs must not matter.
        const std::vector<int16_t> samples = ReadAll(*burst, 1000);
        EXPECT_EQ(samples.size(), static_cast<size_t>(pairs) * kPairFrames) << pairs;
        EXPECT_EQ(asked.load(), pairs + 1);
        EXPECT_EQ(ReadAll(*burst).size(), 0u);  // over is over
        EXPECT_EQ(asked.load(), pairs + 1);
    }
}

}  // namespace
}  // namespace pelora::sound
