#include "media/levels.h"

#include <cmath>
#include <cstdlib>

namespace tavox::media {

namespace {

constexpr auto kReportInterval = std::chrono::milliseconds(100);
constexpr auto kSilenceAfter = std::chrono::seconds(1);

}  // namespace

float peakOf(std::span<const int16_t> samples) {
    int peak = 0;
    for (int16_t s : samples) {
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    return static_cast<float>(peak) / 32768.0f;
}

float decibelsOf(float peak) {
    return static_cast<float>(20.0 * std::log10(static_cast<double>(peak) + 1e-99));
}

float levelOf(std::span<const int16_t> samples) {
    return decibelsOf(peakOf(samples));
}

void LevelMeter::add(Direction& d, float peak, TimePoint now) {
    d.peak = std::max(d.peak, peak);
    d.lastAudio = now;
}

float LevelMeter::take(Direction& d, TimePoint now) {
    const bool quiet = !d.lastAudio || now - *d.lastAudio > kSilenceAfter;
    const float level = quiet ? kSilentLevel : std::max(decibelsOf(d.peak), kSilentLevel);
    d.peak = 0;
    return level;
}

void LevelMeter::input(float peak, TimePoint now) {
    add(in_, peak, now);
}

void LevelMeter::output(float peak, TimePoint now) {
    add(out_, peak, now);
}

std::optional<LevelMeter::Levels> LevelMeter::report(TimePoint now) {
    if (lastReport_ && now - *lastReport_ < kReportInterval) {
        return std::nullopt;
    }
    lastReport_ = now;
    return Levels{take(in_, now), take(out_, now)};
}

}  // namespace tavox::media
