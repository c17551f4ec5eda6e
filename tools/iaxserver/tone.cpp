#include "tone.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "protocol/constants.h"

namespace iaxserver {

namespace {

constexpr int kSamplesPerFrame = 160;  // 20 ms at 8000 Hz
constexpr double kToneHz = 1000.0;
constexpr double kSampleRate = 8000.0;
constexpr double kAmplitude = 8000.0;  // about -12 dB below full scale

// Position of the highest set bit (value > 0).
int highestBit(unsigned value) {
    return std::bit_width(value) - 1;
}

}  // namespace

uint8_t linearToUlaw(int16_t sample) {
    // Sign and magnitude; the magnitude is biased so that every segment
    // starts at a power of two, then the segment is the position of its top bit.
    constexpr int kBias = 0x84;
    constexpr int kClip = 32635;
    int magnitude = sample;
    uint8_t sign = 0;
    if (magnitude < 0) {
        sign = 0x80;
        magnitude = -magnitude;
    }
    magnitude = std::min(magnitude, kClip) + kBias;
    const int exponent = highestBit(static_cast<unsigned>(magnitude)) - 7;
    const int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
    return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

uint8_t linearToAlaw(int16_t sample) {
    // A-law works on 12-bit magnitudes; segment 0 and 1 share the same step.
    const bool negative = sample < 0;
    const int magnitude = (negative ? -(sample + 1) : sample) >> 3;
    int exponent = 0;
    int mantissa = 0;
    if (magnitude < 32) {
        mantissa = magnitude >> 1;
    } else {
        exponent = highestBit(static_cast<unsigned>(magnitude)) - 4;
        mantissa = (magnitude >> exponent) & 0x0F;
    }
    const int sign = negative ? 0x00 : 0x80;
    return static_cast<uint8_t>((sign | (exponent << 4) | mantissa) ^ 0x55);
}

std::vector<uint8_t> toneFrame(uint32_t format) {
    using tavox::iax::format::kAlaw;
    using tavox::iax::format::kUlaw;
    if (format != kUlaw && format != kAlaw) {
        return {};
    }
    // 1 kHz at 8 kHz is exactly 8 samples a period, so every frame is the same.
    std::vector<uint8_t> frame;
    frame.reserve(kSamplesPerFrame);
    for (int n = 0; n < kSamplesPerFrame; ++n) {
        const double phase = 2.0 * std::numbers::pi * kToneHz * n / kSampleRate;
        const auto sample = static_cast<int16_t>(std::lround(kAmplitude * std::sin(phase)));
        frame.push_back(format == kUlaw ? linearToUlaw(sample) : linearToAlaw(sample));
    }
    return frame;
}

}  // namespace iaxserver
