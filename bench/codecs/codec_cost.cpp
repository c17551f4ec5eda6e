// CPU cost of each codec: encodes and decodes 60 s of a speech-like signal
// frame by frame, as one call would, and prints the time per call-second.
//
//   bench_codec_cost            every codec, best of several runs
//   bench_codec_cost gsm        one codec, one run: for
//       valgrind --tool=callgrind --toggle-collect='*runCall*' bench_codec_cost gsm
//   (the toggle keeps signal synthesis and codec set-up out of the count)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <optional>
#include <vector>

#include "media/codec.h"
#include "protocol/constants.h"

namespace {

using tavox::media::Codec;
using tavox::media::kFrameSamples;
using tavox::media::kSampleRate;

constexpr int kCallSeconds = 60;
constexpr int kTimedRuns = 5;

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
std::vector<int16_t> speechLikeSignal(int seconds) {
    const size_t samples = static_cast<size_t>(seconds) * kSampleRate;
    std::vector<int16_t> pcm(samples);
    constexpr double kTwoPi = 2 * std::numbers::pi;
    double phase = 0;
    uint32_t noise = 12345;
    for (size_t n = 0; n < samples; ++n) {
        const double t = static_cast<double>(n) / kSampleRate;
        const double pitch =
            120 + 35 * std::sin(kTwoPi * 0.7 * t) + 15 * std::sin(kTwoPi * 3.1 * t);
        phase = std::fmod(phase + kTwoPi * pitch / kSampleRate, kTwoPi);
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

// One call's worth of sending and receiving; returns a checksum so that
// nothing is optimized away, nothing when a frame does not decode.
[[gnu::noinline]] std::optional<int64_t> runCall(Codec& codec, const std::vector<int16_t>& pcm) {
    std::vector<uint8_t> payload;
    std::vector<int16_t> decoded;
    int64_t checksum = 0;
    for (size_t at = 0; at + kFrameSamples <= pcm.size(); at += kFrameSamples) {
        payload.clear();
        decoded.clear();
        codec.encode(std::span<const int16_t, kFrameSamples>(pcm.data() + at, kFrameSamples),
                     payload);
        if (!codec.decode(payload, decoded)) {
            return std::nullopt;
        }
        checksum += decoded[at / kFrameSamples % kFrameSamples];
    }
    return checksum;
}

int measure(const CodecChoice& choice, const std::vector<int16_t>& pcm, int runs) {
    double best = 0;
    int64_t checksum = 0;
    for (int run = 0; run < runs; ++run) {
        const auto codec = tavox::media::makeCodec(choice.format);
        if (!codec) {
            std::fprintf(stderr, "%s: not available\n", choice.name);
            return 1;
        }
        const auto start = std::chrono::steady_clock::now();
        const std::optional<int64_t> result = runCall(*codec, pcm);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!result) {
            std::fprintf(stderr, "%s: decoding failed\n", choice.name);
            return 1;
        }
        best = run == 0 ? took.count() : std::min(best, took.count());
        checksum = *result;
    }
    const double perCallSecond = best / kCallSeconds;
    std::printf("%-6s %9.1f us per call-second  (%6.3f%% of one core, checksum %lld)\n",
                choice.name, perCallSecond * 1e6, perCallSecond * 100,
                static_cast<long long>(checksum));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<int16_t> pcm = speechLikeSignal(kCallSeconds);
    if (argc == 1) {
        std::printf("encode + decode of %d s of speech-like audio, best of %d runs\n", kCallSeconds,
                    kTimedRuns);
        int status = 0;
        for (const CodecChoice& choice : kChoices) {
            status |= measure(choice, pcm, kTimedRuns);
        }
        return status;
    }
    for (const CodecChoice& choice : kChoices) {
        if (argc == 2 && std::strcmp(argv[1], choice.name) == 0) {
            return measure(choice, pcm, 1);
        }
    }
    std::fprintf(stderr, "usage: %s [ulaw|alaw|gsm|speex]\n", argv[0]);
    return 2;
}
