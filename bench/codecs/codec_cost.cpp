// CPU cost of each codec: encodes and decodes 60 s of a speech-like signal
// frame by frame, as one call would, and prints the time per call-second,
// the median of several runs (one run varies by half again on a shared
// machine), judged against a share of one core.
//
//   bench_codec_cost            every codec, median of 5 runs
//   bench_codec_cost gsm 7      one codec, median of 7 runs
//   bench_codec_cost gsm        one codec, one run: for
//       valgrind --tool=callgrind --toggle-collect='*runCall*' bench_codec_cost gsm
//   (the toggle keeps signal synthesis and codec set-up out of the count)
//   bench_codec_cost ilbc30     iLBC in 30 ms (or ilbc20: 20 ms) frames,
//       through its own encoder and decoder

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <optional>
#include <vector>

#include "cost_bench.h"
#include "media/codec.h"
#include "media/ilbc/ilbc.h"
#include "protocol/constants.h"
#include "verdict.h"

namespace {

using tavox::media::Codec;
using tavox::media::kFrameSamples;
using tavox::media::kSampleRate;

constexpr int kCallSeconds = 60;
constexpr int kTimedRuns = 5;
// A call's codec work may take this share of one core (percent).
constexpr double kGoalPercentOfCore = 1.0;

using pelora::bench::CodecChoice;
using pelora::bench::kChoices;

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

// The same for iLBC, whose frames may be 30 ms long.
[[gnu::noinline]] std::optional<int64_t> runCallIlbc(tavox::media::ilbc::Mode mode,
                                                     const std::vector<int16_t>& pcm) {
    tavox::media::ilbc::Encoder encoder(mode);
    tavox::media::ilbc::Decoder decoder(mode);
    const size_t samples = tavox::media::ilbc::frameSamples(mode);
    int64_t checksum = 0;
    for (size_t at = 0; at + samples <= pcm.size(); at += samples) {
        const std::vector<uint8_t> payload =
            encoder.encode(std::span<const int16_t>(pcm.data() + at, samples));
        const auto decoded = decoder.decode(payload);
        if (!decoded) {
            return std::nullopt;
        }
        checksum += (*decoded)[at / samples % samples];
    }
    return checksum;
}

struct IlbcChoice {
    const char* name;
    tavox::media::ilbc::Mode mode;
};

constexpr IlbcChoice kIlbcChoices[] = {
    {"ilbc30", tavox::media::ilbc::Mode::k30ms},
    {"ilbc20", tavox::media::ilbc::Mode::k20ms},
};

int measureIlbc(const IlbcChoice& choice, const std::vector<int16_t>& pcm, int runs) {
    double best = 0;
    int64_t checksum = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const std::optional<int64_t> result = runCallIlbc(choice.mode, pcm);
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

int measure(const CodecChoice& choice, const std::vector<int16_t>& pcm, int runs) {
    std::vector<double> seconds;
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
        seconds.push_back(took.count());
        checksum = *result;
    }
    std::sort(seconds.begin(), seconds.end());
    const double perCallSecond = seconds[seconds.size() / 2] / kCallSeconds;
    std::printf(
        "%-6s %9.1f us per call-second, median of %d (%.1f to %.1f) (%6.3f%% of one core, "
        "checksum %lld)\n",
        choice.name, perCallSecond * 1e6, runs, seconds.front() / kCallSeconds * 1e6,
        seconds.back() / kCallSeconds * 1e6, perCallSecond * 100, static_cast<long long>(checksum));
    const bool met = pelora::bench::judge(
        {.what = "codec's share of one core", .limit = kGoalPercentOfCore, .unit = " %"},
        perCallSecond * 100);
    return pelora::bench::verdictStatus(met);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<int16_t> pcm = pelora::bench::speechLikeSignal(kCallSeconds);
    if (argc == 1) {
        std::printf("encode + decode of %d s of speech-like audio, median of %d runs\n",
                    kCallSeconds, kTimedRuns);
        int status = 0;
        for (const CodecChoice& choice : kChoices) {
            const int result = measure(choice, pcm, kTimedRuns);
            // A failure outweighs a missed goal.
            status = status == 1 || result == 1 ? 1 : std::max(status, result);
        }
        for (const IlbcChoice& choice : kIlbcChoices) {
            const int result = measureIlbc(choice, pcm, kTimedRuns);
            status = status == 1 || result == 1 ? 1 : std::max(status, result);
        }
        return status;
    }
    for (const CodecChoice& choice : kChoices) {
        if (argc <= 3 && std::strcmp(argv[1], choice.name) == 0) {
            return measure(choice, pcm, argc == 3 ? std::max(std::atoi(argv[2]), 1) : 1);
        }
    }
    for (const IlbcChoice& choice : kIlbcChoices) {
        if (argc <= 3 && std::strcmp(argv[1], choice.name) == 0) {
            return measureIlbc(choice, pcm, argc == 3 ? std::max(std::atoi(argv[2]), 1) : 1);
        }
    }
    std::fprintf(stderr, "usage: %s [ulaw|alaw|gsm|speex|ilbc30|ilbc20 [RUNS]]\n", argv[0]);
    return 2;
}
