// Mouth-to-ear delay through the engine, on the file audio driver: a click
// goes out to the test server's echo extension and comes back through the
// network, the jitter buffer and the decoder. The echo path crosses the
// engine once each way, as a call between two engines does. With a jitter
// argument the traffic passes udp-relay, which delays each datagram by that
// much, plus or minus as much again, on the way to the server and on the way
// back; that deliberate network delay is shown apart and taken out of the
// engine's part. The file driver has no device buffers: what sound cards add
// comes on top (bench_voice_delay_jack measures PortAudio's on JACK). Late
// frames are counted by bench_jitter_late, from the jitter buffer's own
// counters, which concealment cannot hide.
//
//   bench_voice_delay [JITTER_MS [ulaw|alaw|gsm|speex]]
//
// Under valgrind --tool=callgrind --toggle-collect='tavox::Runtime::pass*'
// it also gives the engine's instructions per call-second for a codec.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "bench_server.h"
#include "engine/engine_harness.h"
#include "support/wav.h"
#include "tavox.h"
#include "verdict.h"

using namespace std::chrono_literals;
using pelora::test::EngineEvent;
using pelora::test::EngineRecorder;

namespace {

constexpr size_t kClickAt = 8000;  // one second into the call
constexpr int kSeconds = 4;

// The first sample at or after from whose magnitude passes the threshold.
size_t onset(const std::vector<int16_t>& s, size_t from, int threshold) {
    for (size_t i = from; i < s.size(); ++i) {
        if (std::abs(s[i]) >= threshold) {
            return i;
        }
    }
    return s.size();
}

}  // namespace

int main(int argc, char** argv) {
    const int jitter = argc > 1 ? std::atoi(argv[1]) : 0;
    const std::string codec = argc > 2 ? argv[2] : "ulaw";
    const int format = codec == "gsm"     ? TAVOX_FORMAT_GSM
                       : codec == "alaw"  ? TAVOX_FORMAT_ALAW
                       : codec == "speex" ? TAVOX_FORMAT_SPEEX
                                          : TAVOX_FORMAT_ULAW;
    const std::string dir = "/tmp/pelora-bench-" + std::to_string(::getpid());
    std::system(("mkdir -p " + dir).c_str());
    const std::string in = dir + "/in.wav";
    const std::string out = dir + "/out.wav";

    // A click at one second.
    std::vector<int16_t> spoken(kClickAt, 0);
    for (int i = 0; i < 40; ++i) {
        spoken.push_back(static_cast<int16_t>(i % 2 ? 20000 : -20000));
    }
    spoken.resize(kClickAt + 4000, 0);
    pelora::test::writeWav(in, spoken);

    std::string host;
    auto server = pelora::bench::startServer(host);
    std::unique_ptr<pelora::test::Process> relay;
    if (jitter > 0) {
        relay = std::make_unique<pelora::test::Process>(std::vector<std::string>{
            UDP_RELAY, "--listen", "127.0.0.1:0", "--to", host, "--delay-ms",
            std::to_string(jitter), "--jitter-ms", std::to_string(jitter), "--seed", "3"});
        const std::optional<std::string> ready = relay->waitFor("relay ", 5s);
        if (!ready) {
            return 1;
        }
        host = ready->substr(6, ready->find(" ->") - 6);
    }

    ::setenv("TAVOX_AUDIO_IN", in.c_str(), 1);
    ::setenv("TAVOX_AUDIO_OUT", out.c_str(), 1);
    EngineRecorder& engine = EngineRecorder::instance();
    if (engine.start(1) != 0) {
        return 1;
    }
    IAX_SetFilters(0);
    IAX_SetFormats(format, format);
    IAX_Call(("user1:secret1@" + host + "/600").c_str());
    if (!engine.waitForText("110", 10s)) {
        std::fprintf(stderr, "the echo did not answer\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    IAX_DumpCall();
    engine.waitForState(0, TAVOX_CALL_FREE, 5s);
    engine.stop();

    const std::vector<int16_t> heard = pelora::test::readWav(out);
    const size_t back = onset(heard, kClickAt, 5000);
    // Echo extension answers after ringing; the recording and the
    // microphone both start when the call is answered, so they line up.
    if (back == heard.size()) {
        std::fprintf(stderr, "the click did not come back\n");
        return 1;
    }
    const double total = (static_cast<double>(back) - kClickAt) / 8.0;
    // The relay delays the click on its way to the server and on its way back.
    const int network = 2 * jitter;
    std::printf(
        "%s, jitter %d ms: %.1f s heard, mouth-to-ear %.1f ms = network %d ms (the "
        "relay's) + engine both ways %.1f ms, no device buffers\n",
        codec.c_str(), jitter, static_cast<double>(heard.size()) / 8000.0, total, network,
        total - network);
    std::system(("rm -rf " + dir).c_str());
    // Each way: the frame's 20 ms, up to a 20 ms tick of waiting, and the
    // jitter buffer's wait, at most the jitter's spread (+-JITTER_MS).
    const double goalMs = 2 * (20 + 20 + 2.0 * jitter);
    return pelora::bench::verdictStatus(pelora::bench::judge(
        {.what = "engine's delay both ways", .limit = goalMs, .unit = " ms"}, total - network));
}
