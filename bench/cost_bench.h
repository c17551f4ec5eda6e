// What the cost benchmarks share: the codecs they name and a speech-like
// test signal (the codecs should see changing spectra and levels, not a
// steady tone they might handle unusually cheaply).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "media/codec.h"
#include "protocol/constants.h"

namespace pelora::bench {

struct CodecChoice {
    const char* name;
    uint32_t format;
};

constexpr CodecChoice kChoices[] = {
    {"ulaw", tavox::iax::format::kUlaw},
    {"alaw", tavox::iax::format::kAlaw},
    {"gsm", tavox::iax::format::kGsm},
    {"speex", tavox::iax::format::kSpeex},
};

// Voiced speech in miniature: harmonics of a wandering pitch shaped by three
// moving formants, in syllables of about 4 Hz, with pauses and a little
// noise, so that the codecs see changing spectra and levels rather than a
// steady tone they might handle unusually cheaply.
inline std::vector<int16_t> speechLikeSignal(int seconds) {
    const size_t samples = static_cast<size_t>(seconds) * tavox::media::kSampleRate;
    std::vector<int16_t> pcm(samples);
    constexpr double kTwoPi = 2 * std::numbers::pi;
    double phase = 0;
    uint32_t noise = 12345;
    for (size_t n = 0; n < samples; ++n) {
        const double t = static_cast<double>(n) / tavox::media::kSampleRate;
        const double pitch =
            120 + 35 * std::sin(kTwoPi * 0.7 * t) + 15 * std::sin(kTwoPi * 3.1 * t);
        phase = std::fmod(phase + kTwoPi * pitch / tavox::media::kSampleRate, kTwoPi);
        const double formants[3] = {500 + 200 * std::sin(kTwoPi * 1.3 * t),
                                    1500 + 400 * std::sin(kTwoPi * 0.9 * t + 1),
                                    2500 + 300 * std::sin(kTwoPi * 0.5 * t + 2)};
        double voiced = 0;
        for (int h = 1; h * pitch < 3800; ++h) {
            double weight = 0;
            for (double f : formants) {
                const double d = (h * pitch - f) / 120;
                weight += 1 / (1 + d * d);
            }
            voiced += weight / h * std::sin(h * phase);
        }
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) * 0.05;
        const double syllable = std::pow(std::max(0.0, std::sin(kTwoPi * 4 * t)), 2);
        const bool pause = std::fmod(t, 3.0) > 2.3;
        const double level = pause ? 0.02 : 0.1 + 0.9 * syllable;
        pcm[n] = static_cast<int16_t>(
            std::lround(std::clamp(8000 * level * (voiced + hiss), -32768.0, 32767.0)));
    }
    return pcm;
}

}  // namespace pelora::bench
