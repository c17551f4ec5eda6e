#include "sound/volume.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelora::sound {
namespace {

DeviceVolume channels(uint32_t left, uint32_t right) {
    return left | right << 16;
}

TEST(VolumeTest, DeviceVolumeToLevelAveragesBothChannels) {
    struct Case {
        uint32_t left;
        uint32_t right;
        int level;
    };
    const Case cases[] = {
        {0, 0, 0},
        {65535, 65535, 255},
        {32768, 32768, 128},
        {255, 255, 0},
        {256, 256, 1},
        {1000, 3000, 7},  // 2000 / 256
        // A half goes to the even neighbour, which is up when the whole
        // part is odd; cutting it off would give one level less.
        {65535, 0, 128},      // 32767.5 -> 32768
        {0, 65535, 128},      // the channels' order does not matter
        {32767, 32768, 128},  // 32767.5 -> 32768
        {511, 0, 1},          // 255.5 -> 256
        {509, 0, 0},          // 254.5 -> 254
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DeviceVolumeToLevel(channels(c.left, c.right)), c.level)
            << c.left << " / " << c.right;
    }
}

TEST(VolumeTest, LevelToDeviceVolumeRepeatsTheByte) {
    struct Case {
        int level;
        DeviceVolume volume;
    };
    const Case cases[] = {
        {0, 0},
        {1, 0x01010101u},
        {128, channels(32896, 32896)},
        {255, 0xFFFFFFFFu},
        {-5, 0},             // clamped
        {300, 0xFFFFFFFFu},  // clamped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LevelToDeviceVolume(c.level), c.volume) << c.level;
    }
    // Every level survives the round trip.
    for (int level = 0; level <= 255; ++level) {
        EXPECT_EQ(DeviceVolumeToLevel(LevelToDeviceVolume(level)), level);
        EXPECT_EQ(LevelToDeviceVolume(level), static_cast<DeviceVolume>(level) * 16843009u);
    }
}

TEST(VolumeTest, StepsUpAndDownStopAtTheLimits) {
    struct Case {
        int level;
        VolumeStep up;
        VolumeStep down;
    };
    const Case cases[] = {
        {0, {15, false}, {0, true}},       {14, {29, false}, {0, true}},
        {15, {30, false}, {0, false}},     {128, {143, false}, {113, false}},
        {240, {255, false}, {225, false}}, {241, {255, true}, {226, false}},
        {255, {255, true}, {240, false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VolumeUp(c.level), c.up) << c.level;
        EXPECT_EQ(VolumeDown(c.level), c.down) << c.level;
    }
}

TEST(VolumeTest, PressingUpFromSilenceWalksTheWholeScale) {
    std::vector<int> ups;
    VolumeStep step{0, false};
    while (!step.atLimit) {
        step = VolumeUp(step.level);
        ups.push_back(step.level);
    }
    std::vector<int> expected;
    for (int level = 15; level <= 240; level += 15) {
        expected.push_back(level);
    }
    expected.push_back(255);  // reached by the press that hits the limit
    expected.push_back(255);
    EXPECT_EQ(ups, expected);

    // From the top: 240, 225, ..., 15, then 0 at the limit.
    std::vector<int> downs;
    step = {255, false};
    do {
        step = VolumeDown(step.level);
        downs.push_back(step.level);
    } while (!step.atLimit);
    ASSERT_EQ(downs.size(), 18u);
    EXPECT_EQ(downs.front(), 240);
    EXPECT_EQ(downs[15], 15);
    EXPECT_EQ(downs[16], 0);
    EXPECT_FALSE(VolumeDown(15).atLimit);
}

TEST(VolumeTest, MeterSegmentColoursAndPositions) {
    const Rgb green{0, 255, 0};
    const Rgb yellow{255, 255, 0};
    const Rgb red{255, 0, 0};
    for (int segment = 1; segment <= kMeterSegments; ++segment) {
        const Rgb expected = segment <= 12 ? green : segment <= 14 ? yellow : red;
        EXPECT_EQ(MeterSegmentColour(segment), expected) << segment;
    }
    EXPECT_EQ(MeterSegmentColour(0), kMeterBlack);
    EXPECT_EQ(MeterSegmentColour(19), kMeterBlack);
    EXPECT_EQ(MeterSegmentY(1), 90);
    EXPECT_EQ(MeterSegmentY(2), 85);
    EXPECT_EQ(MeterSegmentY(18), 5);
}

TEST(VolumeTest, LitSegmentsFollowTheLevel) {
    struct Case {
        int decibels;
        bool forceOne;
        int lit;
    };
    const Case cases[] = {
        {-99, false, 1},  {0, false, 18},  {-50, false, 9},  // whole part of 882 / 100, plus 1
        {3, false, 18},                                      // clamped to 0 first
        {-150, false, 1}, {-1, false, 18},                   // 1764 / 100 + 1
        {-6, false, 17},                                     // 1674 / 100 + 1
        {-12, false, 16},                                    // 1566 / 100 + 1
        {-94, false, 1},                                     // 90 / 100 + 1
        {-93, false, 2},                                     // 108 / 100 + 1
        {0, true, 1},                                        // muted or ringing
        {-99, true, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LitSegments(c.decibels, c.forceOne), c.lit) << c.decibels;
    }
}

TEST(VolumeTest, MeterColoursLightTheBottomSegments) {
    const auto colours = MeterColours(-50);
    for (int segment = 1; segment <= kMeterSegments; ++segment) {
        const Rgb expected = segment <= 9 ? MeterSegmentColour(segment) : kMeterBlack;
        EXPECT_EQ(colours[static_cast<size_t>(segment - 1)], expected) << segment;
    }
    const auto full = MeterColours(0);
    EXPECT_EQ(full.back(), (Rgb{255, 0, 0}));
    const auto muted = MeterColours(0, true);
    EXPECT_EQ(muted[0], (Rgb{0, 255, 0}));
    EXPECT_EQ(muted[1], kMeterBlack);
}

TEST(VolumeTest, ClampLevel) {
    EXPECT_EQ(ClampLevel(5), 0);
    EXPECT_EQ(ClampLevel(-100), -99);
    EXPECT_EQ(ClampLevel(-42), -42);
}

}  // namespace
}  // namespace pelora::sound
