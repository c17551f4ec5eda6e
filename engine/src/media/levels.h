// Audio levels in decibels for the level meters: 20 * log10 of the peak
// amplitude (0 dB = full scale), one report at most every 100 ms, -99.9 for
// a direction that has had no audio for more than a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace tavox::media {

constexpr float kSilentLevel = -99.9f;

// The peak amplitude of one block of samples, 0..1.
float peakOf(std::span<const int16_t> samples);
// A peak amplitude in decibels (0 dB = full scale).
float decibelsOf(float peak);
// The level of one block of samples.
float levelOf(std::span<const int16_t> samples);

class LevelMeter {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // The peak of a frame (peakOf): each frame is scanned once, by the
    // caller, which needs the input's peak for the silence threshold too.
    void input(float peak, TimePoint now);
    void output(float peak, TimePoint now);

    struct Levels {
        float input;
        float output;
    };
    // The levels to report now, or nothing when the last report was less
    // than 100 ms ago.
    std::optional<Levels> report(TimePoint now);

private:
    struct Direction {
        float peak = 0;  // largest amplitude since the last report, 0..1
        std::optional<TimePoint> lastAudio;
    };
    static void add(Direction& d, float peak, TimePoint now);
    static float take(Direction& d, TimePoint now);

    Direction in_;
    Direction out_;
    std::optional<TimePoint> lastReport_;
};

}  // namespace tavox::media
