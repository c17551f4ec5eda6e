// Tones in place of the PC speaker: sines with short ramps at both ends, so
// that a click of 15 ms does not crackle.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "sound/soundsource.h"

namespace pelora::sound {

namespace {

constexpr double kAmplitude = 0.5 * 32767.0;
constexpr size_t kRampFrames = kToneRate / 1000;  // 1 ms

size_t framesFor(int ms) {
    return static_cast<size_t>(ms) * kToneRate / 1000;
}

struct Segment {
    int frequency = 0;
    size_t frames = 0;
};

// Plays segments one after the other; between groups of segments it asks
// whether to go on.
class ToneSource final : public SoundSource {
public:
    ToneSource(std::vector<Segment> group, int groups, std::function<bool()> goOn)
        : group_(std::move(group)), groups_(groups), goOn_(std::move(goOn)) {}

    AudioFormat format() const override { return {kToneRate, 1}; }

    size_t read(std::span<int16_t> out) override {
        size_t done = 0;
        while (done < out.size()) {
            if (segment_ == 0 && position_ == 0 && !startGroup()) {
                break;
            }
            const Segment& current = group_[segment_];
            const size_t count = std::min(out.size() - done, current.frames - position_);
            for (size_t i = 0; i < count; ++i) {
                out[done + i] = sample(current, position_ + i);
            }
            done += count;
            position_ += count;
            if (position_ == current.frames) {
                position_ = 0;
                segment_ = (segment_ + 1) % group_.size();
            }
            // A group ends a read, so that the question before the next
            // group is asked as late as possible.
            if (segment_ == 0 && position_ == 0) {
                break;
            }
        }
        return done;
    }

private:
    bool startGroup() {
        if (started_ >= groups_ || (goOn_ && !goOn_())) {
            started_ = groups_;
            return false;
        }
        ++started_;
        return true;
    }

    static int16_t sample(const Segment& segment, size_t index) {
        const size_t edge = std::min(index, segment.frames - 1 - index);
        const double ramp =
            edge < kRampFrames ? static_cast<double>(edge) / static_cast<double>(kRampFrames) : 1.0;
        const double phase = 2.0 * std::numbers::pi * segment.frequency *
                             static_cast<double>(index) / static_cast<double>(kToneRate);
        return static_cast<int16_t>(std::lrint(kAmplitude * ramp * std::sin(phase)));
    }

    std::vector<Segment> group_;
    int groups_;
    std::function<bool()> goOn_;
    int started_ = 0;
    size_t segment_ = 0;
    size_t position_ = 0;
};

}  // namespace

std::unique_ptr<SoundSource> MakeTone(int frequencyHz, int ms) {
    return MakeTones({{frequencyHz, ms}});
}

std::unique_ptr<SoundSource> MakeTones(const std::vector<std::pair<int, int>>& tones) {
    std::vector<Segment> segments;
    for (const auto& [frequencyHz, ms] : tones) {
        // Beyond half the rate a sine folds back into a wrong pitch.
        if (frequencyHz <= 0 || frequencyHz >= kToneRate / 2 || ms <= 0 || framesFor(ms) == 0) {
            return nullptr;
        }
        segments.push_back({frequencyHz, framesFor(ms)});
    }
    if (segments.empty()) {
        return nullptr;
    }
    return std::make_unique<ToneSource>(std::move(segments), 1, nullptr);
}

std::unique_ptr<SoundSource> MakeRingBurst(std::function<bool()> keepRinging) {
    return std::make_unique<ToneSource>(
        std::vector<Segment>{{kBurstLowHz, framesFor(kBurstToneMs)},
                             {kBurstHighHz, framesFor(kBurstToneMs)}},
        kBurstPairs, std::move(keepRinging));
}

}  // namespace pelora::sound
