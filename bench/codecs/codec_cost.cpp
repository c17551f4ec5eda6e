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
        return status;
    }
    for (const CodecChoice& choice : kChoices) {
        if (argc <= 3 && std::strcmp(argv[1], choice.name) == 0) {
            return measure(choice, pcm, argc == 3 ? std::max(std::atoi(argv[2]), 1) : 1);
        }
    }
    std::fprintf(stderr, "usage: %s [ulaw|alaw|gsm|speex [RUNS]]\n", argv[0]);
    return 2;
}
