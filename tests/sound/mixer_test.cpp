#include "sound/mixer.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelora::sound {
namespace {

TEST(MixerTest, MixerNameComesFromTheDevicesCard) {
    struct Case {
        const char* device;
        const char* mixer;
    };
    const Case cases[] = {
        {"HDA Intel PCH: ALC892 Analog (hw:0,0)", "hw:0"},
        {"USB Audio Device: - (hw:2,0)", "hw:2"},
        {"HDA NVidia: HDMI 0 (hw:12,3)", "hw:12"},
        {"default", "default"},
        {"pulse", "default"},
        {"", "default"},
        {"PC Speaker", "default"},
        {"odd (hw:1,0) name", "default"},  // only at the end
        {"broken (hw:x,0)", "default"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MixerNameForDevice(QString::fromUtf8(c.device)), QString::fromUtf8(c.mixer))
            << c.device;
    }
}

TEST(MixerTest, SoftwareVolumeKeepsTheVolumeAndReportsItsGain) {
    std::vector<float> gains;
    SoftwareVolume volume(LevelToDeviceVolume(255), [&](float gain) { gains.push_back(gain); });
    EXPECT_EQ(DeviceVolumeToLevel(volume.Volume()), 255);
    EXPECT_FLOAT_EQ(volume.Gain(), 1.0f);
    volume.SetVolume(LevelToDeviceVolume(0));
    volume.SetVolume(0xFFFFu);  // left full, right off
    volume.SetVolume(LevelToDeviceVolume(128));
    EXPECT_EQ(volume.Volume(), LevelToDeviceVolume(128));
    EXPECT_EQ(DeviceVolumeToLevel(volume.Volume()), 128);
    ASSERT_EQ(gains.size(), 3u);
    EXPECT_FLOAT_EQ(gains[0], 0.0f);
    EXPECT_FLOAT_EQ(gains[1], 0.5f);
    EXPECT_FLOAT_EQ(gains[2], 32896.0f / 65535.0f);
}

// Volume up and down through the interface, as the volume buttons do it.
TEST(MixerTest, ButtonsWalkASoftwareVolume) {
    SoftwareVolume volume(LevelToDeviceVolume(230));
    VolumeControl& control = volume;
    VolumeStep step = VolumeUp(DeviceVolumeToLevel(control.Volume()));
    control.SetVolume(LevelToDeviceVolume(step.level));
    EXPECT_EQ(step, (VolumeStep{245, false}));
    step = VolumeUp(DeviceVolumeToLevel(control.Volume()));
    control.SetVolume(LevelToDeviceVolume(step.level));
    EXPECT_EQ(step, (VolumeStep{255, true}));
    EXPECT_EQ(control.Volume(), 0xFFFFFFFFu);
    step = VolumeDown(DeviceVolumeToLevel(control.Volume()));
    control.SetVolume(LevelToDeviceVolume(step.level));
    EXPECT_EQ(DeviceVolumeToLevel(control.Volume()), 240);
}

TEST(MixerTest, MissingCardFallsBackToSoftware) {
    EXPECT_EQ(OpenAlsaMixer(QStringLiteral("hw:97")), nullptr);
    EXPECT_EQ(OpenAlsaMixer(QStringLiteral("no such mixer")), nullptr);
    float reported = -1.0f;
    auto control = VolumeControlFor(QStringLiteral("Gone Card: USB (hw:97,0)"),
                                    [&](float gain) { reported = gain; });
    ASSERT_NE(control, nullptr);
    auto* software = dynamic_cast<SoftwareVolume*>(control.get());
    ASSERT_NE(software, nullptr);
    EXPECT_EQ(control->Volume(), 0xFFFFFFFFu);  // full until told otherwise
    control->SetVolume(LevelToDeviceVolume(0));
    EXPECT_FLOAT_EQ(reported, 0.0f);
}

}  // namespace
}  // namespace pelora::sound
