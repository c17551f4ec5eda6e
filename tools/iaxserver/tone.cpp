/*
 * Builds one 20 ms frame of a 1 kHz sine in G.711 u-law or a-law and hands out a shared,
 * never-changing copy per format. Any other format gets an empty frame.
 */
#include "tone.h"

#include <cmath>
#include <numbers>

#include "media/g711.h"
#include "protocol/constants.h"

namespace iaxserver {

namespace {

constexpr int kSamplesPerFrame = 160;  // 20 ms at 8000 Hz
constexpr double kToneHz = 1000.0;
constexpr double kSampleRate = 8000.0;
constexpr double kAmplitude = 8000.0;  // about -12 dB below full scale

}  // namespace

bool toneFormat(uint32_t format) {
    return format == tavox::iax::format::kUlaw || format == tavox::iax::format::kAlaw;
}

const std::vector<uint8_t>& toneFrame(uint32_t format) {
    using tavox::iax::format::kUlaw;
    static const std::vector<uint8_t> kNone;
    // 1 kHz at 8 kHz is exactly 8 samples a period, so every frame is the same.
    const auto make = [](bool ulaw) {
        std::vector<uint8_t> frame;
        frame.reserve(kSamplesPerFrame);
        for (int n = 0; n < kSamplesPerFrame; ++n) {
            // The phase steps by pi/4 a sample: n = 1 gives 8000 * sin(pi/4), rounded to 5657, and
            // n = 2 gives the peak 8000.
            const double phase = 2.0 * std::numbers::pi * kToneHz * n / kSampleRate;
            const auto sample = static_cast<int16_t>(std::lround(kAmplitude * std::sin(phase)));
            frame.push_back(ulaw ? tavox::media::linearToUlaw(sample)
                                 : tavox::media::linearToAlaw(sample));
        }
        return frame;
    };
    // Both frames are built on the first call, whatever format it asks for, and returned by
    // reference after that.
    static const std::vector<uint8_t> kUlawFrame = make(true);
    static const std::vector<uint8_t> kAlawFrame = make(false);
    if (!toneFormat(format)) {
        return kNone;
    }
    return format == kUlaw ? kUlawFrame : kAlawFrame;
}

}  // namespace iaxserver
