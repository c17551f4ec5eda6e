// The 0..255 volume scale the user sees, the two-channel device volume it
// stands for, the volume buttons' steps and the level meters' segments.
#pragma once

#include <array>
#include <cstdint>

namespace pelora::sound {

// A device volume holds the left channel in the low 16 bits and the right
// channel in the high 16 bits, each 0..65535.
using DeviceVolume = uint32_t;

// The mean of both channels (a half rounds to the even neighbour) over 256.
int DeviceVolumeToLevel(DeviceVolume volume);
// Both channels at level × 257; a level outside 0..255 is clamped.
DeviceVolume LevelToDeviceVolume(int level);

// The volume buttons move by 15 and stop at 0 and 255.
constexpr int kVolumeStep = 15;
constexpr int kVolumeMax = 255;
// Pressing a volume button at its limit sounds this tone instead of the click.
constexpr int kLimitToneHz = 1000;
constexpr int kLimitToneMs = 500;

struct VolumeStep {
    int level = 0;
    // The level reached the end of the scale: the button that was pressed is
    // disabled and the limit tone sounds.
    bool atLimit = false;

    friend bool operator==(const VolumeStep&, const VolumeStep&) = default;
};

VolumeStep VolumeUp(int level);
VolumeStep VolumeDown(int level);

// The level meters: 18 dots from the bottom (segment 1) to the top (18).
constexpr int kMeterSegments = 18;
constexpr int kMeterPenWidth = 6;
constexpr int kMeterX = 2;
// Levels arrive in whole decibels, 0 loudest and -99 silence.
constexpr int kLevelSilent = -99;
constexpr int kLevelLoudest = 0;

struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;

    friend bool operator==(const Rgb&, const Rgb&) = default;
};

constexpr Rgb kMeterBlack{0, 0, 0};

// Segment colour when lit: 1..12 green, 13..14 yellow, 15..18 red.
// Black outside 1..18.
Rgb MeterSegmentColour(int segment);
// Vertical pixel position of segment 1..18: 90 at the bottom up to 5.
int MeterSegmentY(int segment);
// A level clamped to -99..0.
int ClampLevel(int decibels);
// How many segments a level lights: 1 at -99 dB up to 18 at 0 dB. A muted
// microphone or a ringing call shows a single segment whatever the level.
int LitSegments(int decibels, bool forceOne = false);
// The colour of every segment, index 0 for segment 1: lit ones in their
// colour, the rest black.
std::array<Rgb, kMeterSegments> MeterColours(int decibels, bool forceOne = false);

}  // namespace pelora::sound
