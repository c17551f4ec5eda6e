// Mouth-to-ear delay through PortAudio, on a JACK server: the same echo call
// as bench_voice_delay, but the engine plays and records through PortAudio's
// JACK streams instead of files. A JACK server's dummy backend is paced in
// real time without a sound card, so the PortAudio buffers and the engine's
// 20 ms clock meeting the device's clock count as they would on a card.
//
// Two JACK clients of this program stand for the mouth and the ear: the
// mouth plays a short burst into the engine's PortAudio input port and notes
// the JACK frame it started on; the ear notes the frame at which the burst
// comes out of the engine's PortAudio output port. Both frame counts come
// from the server's one clock, so their difference is the delay. Being two
// clients keeps the JACK graph free of loops, which JACK would otherwise
// break by delaying one edge by a period.
//
// The probes connect to PortAudio's ports directly: what a card adds before
// the capture port and after the playback port is printed apart, as JACK
// declares it for its system ports.
//
//   bench_voice_delay_jack [BURSTS]   (default 50; needs a running JACK server)
//
// Exits with 2 and says why when there is no JACK server or PortAudio lists
// no JACK device.
#include <jack/jack.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_server.h"
#include "engine/engine_harness.h"
#include "tavox.h"

using namespace std::chrono_literals;
using pelora::test::EngineRecorder;

namespace {

constexpr int kDefaultBursts = 50;
constexpr int kMaxBursts = 1000;
constexpr int kNoJack = 2;  // exit status: nothing to measure on
// PortAudio names its JACK device after the server's own ports.
constexpr const char* kJackDeviceName = "system";
constexpr const char* kEchoExtension = "/600";
// Apart far enough that a burst cannot be taken for the one before it: a
// burst not heard by then counts as lost.
constexpr double kBurstSpacingS = 0.5;
// 10 ms of a 1 kHz tone: well inside the telephone band, so that it passes
// the resampler too when the server does not run at 8 kHz.
constexpr double kBurstS = 0.010;
constexpr double kToneHz = 1000.0;
constexpr float kBurstLevel = 0.6f;
constexpr float kHeardLevel = 0.15f;
constexpr auto kSettle = 1s;  // lets the jitter buffer and the streams settle

// What the two process callbacks share with the main thread. The mouth
// writes injected and injectedAt, the ear writes heard, heardAt and lost.
struct Probe {
    jack_client_t* mouthClient = nullptr;
    jack_client_t* earClient = nullptr;
    jack_port_t* mouth = nullptr;
    jack_port_t* ear = nullptr;

    int bursts = kDefaultBursts;
    jack_nframes_t spacing = 0;
    jack_nframes_t burstLength = 0;
    double radiansPerFrame = 0.0;
    std::atomic<bool> armed{false};

    // Mouth's side.
    jack_nframes_t nextAt = 0;
    jack_nframes_t burstLeft = 0;
    std::atomic<int> injected{0};
    std::array<jack_nframes_t, kMaxBursts> injectedAt{};

    // Ear's side.
    std::atomic<int> heard{0};  // bursts settled, heard or lost
    std::array<jack_nframes_t, kMaxBursts> heardAt{};
    std::array<bool, kMaxBursts> lost{};
};

// Frame a minus frame b, across the wrap of JACK's 32-bit frame counter.
int32_t framesBetween(jack_nframes_t a, jack_nframes_t b) {
    return static_cast<int32_t>(a - b);
}

// Runs on JACK's thread: no locks, no allocation.
int mouthProcess(jack_nframes_t frames, void* arg) {
    auto& probe = *static_cast<Probe*>(arg);
    auto* out = static_cast<float*>(jack_port_get_buffer(probe.mouth, frames));
    std::fill_n(out, frames, 0.0f);
    if (!probe.armed.load(std::memory_order_acquire)) {
        return 0;
    }
    const jack_nframes_t start = jack_last_frame_time(probe.mouthClient);
    if (probe.nextAt == 0) {
        probe.nextAt = start + frames;
    }
    for (jack_nframes_t i = 0; i < frames; ++i) {
        const jack_nframes_t now = start + i;
        const int done = probe.injected.load(std::memory_order_relaxed);
        if (probe.burstLeft == 0 && done < probe.bursts && framesBetween(now, probe.nextAt) >= 0) {
            probe.injectedAt[static_cast<size_t>(done)] = now;
            probe.injected.store(done + 1, std::memory_order_release);
            probe.burstLeft = probe.burstLength;
            // A different offset into the period each time: a delay that
            // depends on where in a period a sound falls shows as a spread.
            probe.nextAt = now + probe.spacing + static_cast<jack_nframes_t>(done * 37) % frames;
        }
        if (probe.burstLeft > 0) {
            const jack_nframes_t into = probe.burstLength - probe.burstLeft;
            out[i] = kBurstLevel * static_cast<float>(std::sin(probe.radiansPerFrame * into));
            --probe.burstLeft;
        }
    }
    return 0;
}

// Runs on JACK's thread: no locks, no allocation.
int earProcess(jack_nframes_t frames, void* arg) {
    auto& probe = *static_cast<Probe*>(arg);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(probe.ear, frames));
    const jack_nframes_t start = jack_last_frame_time(probe.earClient);
    for (jack_nframes_t i = 0; i < frames; ++i) {
        const int next = probe.heard.load(std::memory_order_relaxed);
        if (next >= probe.injected.load(std::memory_order_acquire)) {
            break;  // nothing is on its way: what comes out is the last burst's tail
        }
        const jack_nframes_t now = start + i;
        const jack_nframes_t sent = probe.injectedAt[static_cast<size_t>(next)];
        if (framesBetween(now, sent) < 0) {
            continue;
        }
        const auto slot = static_cast<size_t>(next);
        if (std::fabs(in[i]) >= kHeardLevel) {
            probe.heardAt[slot] = now;
            probe.heard.store(next + 1, std::memory_order_release);
        } else if (framesBetween(now, sent) >= static_cast<int32_t>(probe.spacing)) {
            probe.lost[slot] = true;
            probe.heard.store(next + 1, std::memory_order_release);
        }
    }
    return 0;
}

jack_client_t* openClient(const char* name) {
    jack_status_t status{};
    return jack_client_open(name, JackNoStartServer, &status);
}

// The latency JACK declares for the first of the server's own ports with
// these flags, in frames: what a card would add there.
jack_nframes_t systemLatency(jack_client_t* client, unsigned long flags,
                             jack_latency_callback_mode_t mode) {
    const char** ports = jack_get_ports(client, "^system:", JACK_DEFAULT_AUDIO_TYPE, flags);
    if (ports == nullptr) {
        return 0;
    }
    jack_latency_range_t range{};
    if (jack_port_t* port = jack_port_by_name(client, ports[0]); port != nullptr) {
        jack_port_get_latency_range(port, mode, &range);
    }
    jack_free(ports);
    return range.max;
}

// Connects every port with these flags of the client called clientName to
// (or from) the probe's port. False when that client has no such port.
bool connectAll(jack_client_t* client, const std::string& clientName, unsigned long flags,
                jack_port_t* probePort) {
    const std::string pattern = "^" + clientName + ":";
    const char** ports = jack_get_ports(client, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags);
    if (ports == nullptr) {
        return false;
    }
    bool connected = true;
    for (const char** port = ports; *port != nullptr; ++port) {
        const int result = (flags & JackPortIsInput) != 0
                               ? jack_connect(client, jack_port_name(probePort), *port)
                               : jack_connect(client, *port, jack_port_name(probePort));
        connected = connected && result == 0;
    }
    jack_free(ports);
    return connected;
}

// The JACK client that owns the engine's PortAudio ports: the one client,
// besides the server and the probes, with an input port. Empty until the
// engine's streams are open.
std::string engineClient(const Probe& probe) {
    const char** ports =
        jack_get_ports(probe.mouthClient, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
    std::string found;
    for (const char** port = ports; ports != nullptr && *port != nullptr; ++port) {
        const std::string name(*port);
        const std::string owner = name.substr(0, name.find(':'));
        if (owner != "system" && owner != jack_get_client_name(probe.mouthClient) &&
            owner != jack_get_client_name(probe.earClient)) {
            found = owner;
            break;
        }
    }
    if (ports != nullptr) {
        jack_free(ports);
    }
    return found;
}

// The devId of PortAudio's JACK device, or -1.
int jackDevice() {
    int count = 0;
    int input = 0;
    int output = 0;
    int ring = 0;
    if (IAX_AudioDevicesGetSatus(&count, &input, &output, &ring) != 0) {
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        std::array<char, 100> name{};
        int capabilities = 0;
        int devId = -1;
        constexpr int kBoth = TAVOX_DEVICE_INPUT | TAVOX_DEVICE_OUTPUT;
        if (IAX_AudioDevicesGetOne(i, name.data(), &capabilities, &devId) == 0 &&
            std::strcmp(name.data(), kJackDeviceName) == 0 && (capabilities & kBoth) == kBoth) {
            return devId;
        }
    }
    return -1;
}

double percentile(const std::vector<double>& sorted, double fraction) {
    const auto index =
        static_cast<size_t>(std::ceil(fraction * static_cast<double>(sorted.size()))) - 1;
    return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    Probe probe;
    probe.bursts = argc > 1 ? std::atoi(argv[1]) : kDefaultBursts;
    if (probe.bursts < 1 || probe.bursts > kMaxBursts) {
        std::fprintf(stderr, "BURSTS must be 1 to %d\n", kMaxBursts);
        return 1;
    }
    probe.mouthClient = openClient("pelora-mouth");
    probe.earClient = openClient("pelora-ear");
    if (probe.mouthClient == nullptr || probe.earClient == nullptr) {
        std::fprintf(stderr, "no JACK server is running\n");
        return kNoJack;
    }
    const jack_nframes_t rate = jack_get_sample_rate(probe.mouthClient);
    const jack_nframes_t period = jack_get_buffer_size(probe.mouthClient);
    probe.spacing = static_cast<jack_nframes_t>(kBurstSpacingS * rate);
    probe.burstLength = static_cast<jack_nframes_t>(kBurstS * rate);
    probe.radiansPerFrame = 2.0 * M_PI * kToneHz / rate;
    probe.mouth =
        jack_port_register(probe.mouthClient, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    probe.ear =
        jack_port_register(probe.earClient, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (probe.mouth == nullptr || probe.ear == nullptr ||
        jack_set_process_callback(probe.mouthClient, mouthProcess, &probe) != 0 ||
        jack_set_process_callback(probe.earClient, earProcess, &probe) != 0 ||
        jack_activate(probe.mouthClient) != 0 || jack_activate(probe.earClient) != 0) {
        std::fprintf(stderr, "the JACK probes could not start\n");
        return 1;
    }

    std::string host;
    auto server = pelora::bench::startServer(host);
    ::unsetenv("TAVOX_AUDIO_DRIVER");
    EngineRecorder& engine = EngineRecorder::instance();
    constexpr int kPortAudio = 1;
    if (engine.start(1, kPortAudio) != 0) {
        std::fprintf(stderr, "the engine did not start\n");
        return 1;
    }
    const int device = jackDevice();
    if (device < 0) {
        std::fprintf(stderr, "PortAudio lists no JACK device\n");
        engine.stop();
        return kNoJack;
    }
    IAX_AudioDevicesSet(device, device, device);
    IAX_SetFilters(0);
    IAX_SetFormats(TAVOX_FORMAT_ULAW, TAVOX_FORMAT_ULAW);
    IAX_Call(("user1:secret1@" + host + kEchoExtension).c_str());
    if (!engine.waitForText("110", 10s)) {
        std::fprintf(stderr, "the echo did not answer\n");
        engine.stop();
        return 1;
    }
    std::string owner;
    for (int tries = 0; tries < 50 && owner.empty(); ++tries) {
        std::this_thread::sleep_for(100ms);
        owner = engineClient(probe);
    }
    if (owner.empty() || !connectAll(probe.mouthClient, owner, JackPortIsInput, probe.mouth) ||
        !connectAll(probe.earClient, owner, JackPortIsOutput, probe.ear)) {
        std::fprintf(stderr, "the engine's PortAudio ports were not found\n");
        engine.stop();
        return 1;
    }
    std::this_thread::sleep_for(kSettle);
    probe.armed.store(true, std::memory_order_release);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration<double>((probe.bursts + 2) * kBurstSpacingS) + 5s;
    while (probe.heard.load(std::memory_order_acquire) < probe.bursts &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    const jack_nframes_t capture =
        systemLatency(probe.mouthClient, JackPortIsOutput, JackCaptureLatency);
    const jack_nframes_t playback =
        systemLatency(probe.mouthClient, JackPortIsInput, JackPlaybackLatency);
    jack_client_close(probe.mouthClient);
    jack_client_close(probe.earClient);
    IAX_DumpCall();
    engine.waitForState(0, TAVOX_CALL_FREE, 5s);
    engine.stop();

    const int settled = probe.heard.load(std::memory_order_acquire);
    std::vector<double> delays;
    for (int i = 0; i < settled; ++i) {
        const auto slot = static_cast<size_t>(i);
        if (!probe.lost[slot]) {
            delays.push_back(1000.0 * framesBetween(probe.heardAt[slot], probe.injectedAt[slot]) /
                             rate);
        }
    }
    if (delays.empty()) {
        std::fprintf(stderr, "no burst came back\n");
        return 1;
    }
    std::sort(delays.begin(), delays.end());
    const auto ms = [rate](jack_nframes_t frames) { return 1000.0 * frames / rate; };
    std::printf("ulaw through PortAudio on JACK (dummy, %u Hz, period %u frames = %.1f ms):\n",
                rate, period, ms(period));
    std::printf(
        "  mouth-to-ear median %.1f ms, 95th percentile %.1f ms (%.1f to %.1f, %zu of %d heard)\n",
        percentile(delays, 0.5), percentile(delays, 0.95), delays.front(), delays.back(),
        delays.size(), probe.bursts);
    std::printf("  = network 0 ms (loopback) + engine and PortAudio both ways\n");
    std::printf(
        "  a card adds its own on top: here JACK declares capture %.1f ms + playback %.1f ms\n",
        ms(capture), ms(playback));
    return 0;
}
