#include "sound/volume.h"

#include <algorithm>

namespace pelora::sound {

int DeviceVolumeToLevel(DeviceVolume volume) {
    const uint32_t left = volume & 0xFFFFu;
    const uint32_t right = volume >> 16;
    uint32_t mean = left;
    if (left != right) {
        const uint32_t sum = left + right;
        mean = sum / 2;
        // An odd sum ends in a half, which goes to the even neighbour.
        if (sum % 2 != 0 && mean % 2 != 0) {
            ++mean;
        }
    }
    return static_cast<int>(mean / 256);
}

DeviceVolume LevelToDeviceVolume(int level) {
    return static_cast<DeviceVolume>(std::clamp(level, 0, kVolumeMax)) * 0x01010101u;
}

VolumeStep VolumeUp(int level) {
    if (level > kVolumeMax - kVolumeStep) {
        return {kVolumeMax, true};
    }
    return {level + kVolumeStep, false};
}

VolumeStep VolumeDown(int level) {
    if (level < kVolumeStep) {
        return {0, true};
    }
    return {level - kVolumeStep, false};
}

Rgb MeterSegmentColour(int segment) {
    if (segment < 1 || segment > kMeterSegments) {
        return kMeterBlack;
    }
    if (segment <= 12) {
        return {0, 255, 0};
    }
    if (segment <= 14) {
        return {255, 255, 0};
    }
    return {255, 0, 0};
}

int MeterSegmentY(int segment) {
    return 95 - 5 * segment;
}

int ClampLevel(int decibels) {
    return std::clamp(decibels, kLevelSilent, kLevelLoudest);
}

int LitSegments(int decibels, bool forceOne) {
    if (forceOne) {
        return 1;
    }
    // 0..1782 after clamping, so the division truncates like a whole part.
    return (ClampLevel(decibels) * 18 + 1782) / 100 + 1;
}

std::array<Rgb, kMeterSegments> MeterColours(int decibels, bool forceOne) {
    const int lit = LitSegments(decibels, forceOne);
    std::array<Rgb, kMeterSegments> colours{};
    for (int segment = 1; segment <= kMeterSegments; ++segment) {
        colours[static_cast<size_t>(segment - 1)] =
            segment <= lit ? MeterSegmentColour(segment) : kMeterBlack;
    }
    return colours;
}

}  // namespace pelora::sound
