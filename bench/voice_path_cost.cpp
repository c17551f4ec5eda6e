// What the voice path costs beyond its codec: two engine clients in a call
// over loopback UDP, frame by frame as the engine thread runs them (timers,
// jitter buffer, framing, sockets), each side encoding and decoding one
// frame per 20 ms; and, apart, the program's default noise filter on the
// microphone. Compare with bench_codec_cost's bare encode + decode:
//
//   valgrind --tool=callgrind --toggle-collect='*runSteadyFrames*'
//       bench_voice_path_cost gsm      (instructions per side and frame)
//   valgrind --tool=callgrind --toggle-collect='*runFilterFrames*'
//       bench_voice_path_cost gsm      (the noise filter per frame)
//
// scripts/callgrind-costs.sh runs both beside the bare codec and prints the
// ratios.
//
// usage: bench_voice_path_cost CODEC [FRAMES]   (ulaw, alaw, gsm, speex)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "cost_bench.h"
#include "media/dsp.h"
#include "protocol/constants.h"
#include "support/voicepair.h"

namespace {

using tavox::media::kFrameSamples;

constexpr int kDefaultFrames = 3000;  // one minute of call
// The first second is set-up: jitter buffers settle, storage grows.
constexpr int kWarmUpFrames = 50;
constexpr int kSignalSeconds = 60;

using pelora::bench::CodecChoice;
using pelora::bench::kChoices;

const int16_t* frameAt(const std::vector<int16_t>& pcm, int frame) {
    const size_t frames = pcm.size() / kFrameSamples;
    return pcm.data() + (static_cast<size_t>(frame) % frames) * kFrameSamples;
}

[[gnu::noinline]] void runSteadyFrames(pelora::test::VoicePair& pair,
                                       const std::vector<int16_t>& pcm, int frames) {
    for (int i = 0; i < frames; ++i) {
        pair.Frame(frameAt(pcm, kWarmUpFrames + i));
    }
}

[[gnu::noinline]] int64_t runFilterFrames(const std::vector<int16_t>& pcm, int frames) {
    tavox::media::InputProcessor filter;
    filter.setFilters(tavox::media::filter::kDenoise);
    std::vector<int16_t> mic(kFrameSamples);
    int64_t checksum = 0;
    for (int i = 0; i < frames; ++i) {
        const int16_t* frame = frameAt(pcm, i);
        mic.assign(frame, frame + kFrameSamples);
        filter.process(std::span<int16_t, kFrameSamples>(mic.data(), kFrameSamples));
        checksum += mic[static_cast<size_t>(i) % kFrameSamples];
    }
    return checksum;
}

}  // namespace

int main(int argc, char** argv) {
    const CodecChoice* choice = nullptr;
    for (const CodecChoice& c : kChoices) {
        if (argc > 1 && std::strcmp(argv[1], c.name) == 0) {
            choice = &c;
        }
    }
    if (!choice) {
        std::fprintf(stderr, "usage: bench_voice_path_cost ulaw|alaw|gsm|speex [FRAMES]\n");
        return 2;
    }
    const int frames = argc > 2 ? std::max(std::atoi(argv[2]), 1) : kDefaultFrames;
    const std::vector<int16_t> pcm = pelora::bench::speechLikeSignal(kSignalSeconds);

    pelora::test::VoicePair pair(choice->format);
    pair.countLoudFrames = false;
    if (!pair.ok() || !pair.Connect()) {
        std::fprintf(stderr, "the two clients did not get into a call\n");
        return 1;
    }
    for (int i = 0; i < kWarmUpFrames; ++i) {
        pair.Frame(frameAt(pcm, i));
    }
    const auto start = std::chrono::steady_clock::now();
    runSteadyFrames(pair, pcm, frames);
    const std::chrono::duration<double, std::micro> path = std::chrono::steady_clock::now() - start;
    const auto filterStart = std::chrono::steady_clock::now();
    const int64_t checksum = runFilterFrames(pcm, frames);
    const std::chrono::duration<double, std::micro> filter =
        std::chrono::steady_clock::now() - filterStart;
    // Each frame, each side encodes one frame and decodes the other's.
    std::printf(
        "%-6s voice path %.1f us per side and frame, noise filter %.1f us per frame "
        "(checksum %lld)\n",
        choice->name, path.count() / (2.0 * frames), filter.count() / frames,
        static_cast<long long>(checksum));
    return 0;
}
