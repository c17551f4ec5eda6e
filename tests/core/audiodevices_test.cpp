#include "core/audiodevices.h"

#include <gtest/gtest.h>

namespace pelora::core {
namespace {

const std::vector<EngineDevice> kDevices = {
    {"default", 1 | 2 | 4 | 8 | 16 | 32, 0},
    {"USB Audio Device", 1 | 2 | 4, 1},
    {"HDA Intel PCH: ALC257 Analog", 1 | 2 | 4, 2},
};

TEST(AudioDevicesTest, StoredNamesWinAndTheDefaultFillsIn) {
    const struct {
        const char* play;
        const char* record;
        const char* ring;
        int playId, recordId, ringId;
        const char* playName;
        const char* ringName;
    } cases[] = {
        // Stored names found: their ids, names kept.
        {"USB Audio Device", "HDA Intel PCH: ALC257 Analog", "USB Audio Device", 1, 2, 1,
         "USB Audio Device", "USB Audio Device"},
        // Nothing stored yet: the system default, and its name is stored.
        {"No play audio device selected", "No rec audio device selected",
         "No ring audio device selected", 0, 0, 0, "default", "default"},
        // The PC speaker rings on the play device and keeps its name.
        {"USB Audio Device", "default", "PC Speaker", 1, 0, 1, "USB Audio Device", "PC Speaker"},
    };
    for (const auto& c : cases) {
        const DeviceChoice d = ChooseDevices(kDevices, c.play, c.record, c.ring);
        EXPECT_EQ(d.play, c.playId) << c.play;
        EXPECT_EQ(d.record, c.recordId) << c.record;
        EXPECT_EQ(d.ring, c.ringId) << c.ring;
        EXPECT_EQ(d.playName, c.playName) << c.play;
        EXPECT_EQ(d.ringName, c.ringName) << c.ring;
    }
}

TEST(AudioDevicesTest, NoMatchKeepsTheCurrentDevice) {
    const std::vector<EngineDevice> files = {{"File input", 1 | 8, 0}, {"File output", 2 | 4, 1}};
    DeviceChoice current;
    current.record = 0;
    current.play = 1;
    current.ring = 1;
    const DeviceChoice d = ChooseDevices(files, "gone", "gone", "gone", current);
    EXPECT_EQ(d.play, 1);
    EXPECT_EQ(d.ring, 1);
    EXPECT_EQ(d.playName, "gone");
}

TEST(AudioDevicesTest, CutAtNul) {
    EXPECT_EQ(CutAtNul(QString::fromLatin1("abc\0def", 7)), "abc");
    EXPECT_EQ(CutAtNul("abc"), "abc");
}

}  // namespace
}  // namespace pelora::core
