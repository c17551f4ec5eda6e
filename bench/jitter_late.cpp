// Late frames as the jitter buffer itself counts them, and the delay it adds,
// with the network's part taken out: two engine clients in a u-law call in
// real time, each 20 ms, through udp-relay, which delays every datagram by
// DELAY_MS plus or minus up to JITTER_MS. Over FRAMES frames each way the
// buffers' own counters tell how many frames played, how many gets found
// nothing (concealed gaps the listener may not notice) and how many payloads
// came after their turn. A click every second, timed from microphone to
// speaker, gives the delay; the relay's deliberate delay is shown apart and
// taken out of it.
//
// usage: bench_jitter_late [DELAY_MS [JITTER_MS [FRAMES]]]   (default 30 30 1500)
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/constants.h"
#include "support/process.h"
#include "support/voicepair.h"
#include "verdict.h"

namespace {

using namespace std::chrono_literals;
using pelora::test::VoicePair;
using Clock = std::chrono::steady_clock;
using Side = VoicePair::Side;

constexpr auto kFrame = 20ms;
constexpr int kWarmUpFrames = 100;  // the buffers settle to the network's jitter
constexpr int kClickEvery = 50;     // frames: one click a second
constexpr int kClickSearch = 25;    // frames a click may take to come out
constexpr int16_t kBedLevel = 300;  // quiet, but sent: no silence suppression
constexpr int16_t kClickLevel = 12000;
constexpr int16_t kClickHeard = 6000;
constexpr auto kSetUpTime = 5s;

void flush(Side& side) {
    side.socket->send(side.client->outbox());
    side.client->sent();
    side.client->swapEvents(side.events);
    side.events.clear();
}

// Waits until deadline, handing every datagram that comes in meanwhile to
// its client at its arrival time.
void receiveUntil(Side& a, Side& b, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd fds[2] = {{a.socket->fd(), POLLIN, 0}, {b.socket->fd(), POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) {
            return;
        }
        for (Side* side : {&a, &b}) {
            side->socket->receive(tavox::DatagramSocket::kBatch,
                                  [&](std::span<const uint8_t> bytes, const tavox::Address& from) {
                                      side->client->receive(bytes, from, Clock::now());
                                  });
        }
        if (Clock::now() >= deadline) {
            return;
        }
    }
}

bool loud(const std::vector<int16_t>& frame) {
    return std::any_of(frame.begin(), frame.end(),
                       [](int16_t v) { return v >= kClickHeard || v <= -kClickHeard; });
}

struct Counters {
    tavox::media::JitterBuffer::Stats before;
    tavox::media::JitterBuffer::Stats after;
};

// Prints the counts; judges them: without jitter nothing may come late, with
// it at most kLatePercent of the frames may be late or missing.
constexpr double kLatePercent = 1.0;

bool report(const char* direction, const Counters& c, int frames, int jitterMs) {
    const uint64_t played = c.after.played - c.before.played;
    const uint64_t missing = c.after.missing - c.before.missing;
    const uint64_t late = c.after.late - c.before.late;
    std::printf("  %s: %d frames, played %llu, missing %llu (%.2f %%), late %llu (%.2f %%)\n",
                direction, frames, static_cast<unsigned long long>(played),
                static_cast<unsigned long long>(missing),
                100.0 * static_cast<double>(missing) / frames,
                static_cast<unsigned long long>(late), 100.0 * static_cast<double>(late) / frames);
    using pelora::bench::judge;
    const double latePercent = 100.0 * static_cast<double>(late) / frames;
    const double missingPercent = 100.0 * static_cast<double>(missing) / frames;
    if (jitterMs == 0) {
        return judge({.what = "late frames without jitter", .limit = 0, .unit = " %"}, latePercent);
    }
    const bool lateMet =
        judge({.what = "late frames", .limit = kLatePercent, .unit = " %"}, latePercent);
    return judge({.what = "missing frames", .limit = kLatePercent, .unit = " %"}, missingPercent) &&
           lateMet;
}

}  // namespace

int main(int argc, char** argv) {
    const int delayMs = argc > 1 ? std::atoi(argv[1]) : 30;
    const int jitterMs = argc > 2 ? std::atoi(argv[2]) : 30;
    const int frames = argc > 3 ? std::max(std::atoi(argv[3]), 1) : 1500;

    Side caller;
    Side callee;
    for (Side* side : {&caller, &callee}) {
        side->socket = pelora::test::loopbackSocket(side->address);
        if (!side->socket) {
            std::fprintf(stderr, "no loopback socket\n");
            return 1;
        }
        side->client =
            std::make_unique<tavox::Client>(pelora::test::voicePairOptions(), Clock::now());
        side->voice = std::make_unique<tavox::VoicePath>(*side->client);
        side->client->setFormats(tavox::iax::format::kUlaw, tavox::iax::format::kUlaw);
    }
    pelora::test::Process relay({UDP_RELAY, "--listen", "127.0.0.1:0", "--to",
                                 "127.0.0.1:" + std::to_string(callee.address.port), "--delay-ms",
                                 std::to_string(delayMs), "--jitter-ms", std::to_string(jitterMs),
                                 "--seed", "3"});
    const std::optional<std::string> ready = relay.waitFor("relay ", 5s);
    if (!ready) {
        std::fprintf(stderr, "udp-relay did not start\n");
        return 1;
    }
    const std::string relayAddress = ready->substr(6, ready->find(" ->") - 6);

    auto deadline = Clock::now();
    caller.client->call(relayAddress + "/200", deadline);
    const auto giveUp = deadline + kSetUpTime;
    while ((caller.client->callState(0) & tavox::call_state::kComplete) == 0 ||
           (callee.client->callState(0) & tavox::call_state::kComplete) == 0) {
        if (Clock::now() > giveUp) {
            std::fprintf(stderr, "the two clients did not get into a call\n");
            return 1;
        }
        if ((callee.client->callState(0) & tavox::call_state::kRinging) != 0) {
            callee.client->selectCall(0, Clock::now());
        }
        deadline += kFrame;
        for (Side* side : {&caller, &callee}) {
            side->client->onTimer(Clock::now());
            flush(*side);
        }
        receiveUntil(caller, callee, deadline);
    }

    const std::vector<int16_t> bed(tavox::media::kFrameSamples, kBedLevel);
    const std::vector<int16_t> click(tavox::media::kFrameSamples, kClickLevel);
    Counters toCallee;
    Counters toCaller;
    std::vector<int> clickDelays;  // frames from microphone to speaker
    int clickSent = -1;            // the frame of the click on its way, if any
    for (int i = 0; i < kWarmUpFrames + frames; ++i) {
        if (i == kWarmUpFrames) {
            toCallee.before = *callee.voice->jitterStats(0);
            toCaller.before = *caller.voice->jitterStats(0);
        }
        const bool clicking = i >= kWarmUpFrames && (i - kWarmUpFrames) % kClickEvery == 0;
        if (clicking) {
            clickSent = i;
        }
        deadline += kFrame;
        receiveUntil(caller, callee, deadline);
        const auto now = Clock::now();
        for (Side* side : {&caller, &callee}) {
            side->client->onTimer(now);
            const bool speaks = side == &caller && clicking;
            side->voice->tick((speaks ? click : bed).data(), side->speaker, now);
            flush(*side);
        }
        if (clickSent >= 0 && loud(callee.speaker)) {
            clickDelays.push_back(i - clickSent);
            clickSent = -1;
        } else if (clickSent >= 0 && i - clickSent > kClickSearch) {
            clickSent = -1;  // lost: not counted in the delay
        }
    }
    toCallee.after = *callee.voice->jitterStats(0);
    toCaller.after = *caller.voice->jitterStats(0);

    std::printf(
        "u-law through udp-relay, network %d ms +- %d ms each way (the relay's, not the "
        "engine's)\n",
        delayMs, jitterMs);
    const bool callerMet = report("caller -> callee", toCallee, frames, jitterMs);
    const bool calleeMet = report("callee -> caller", toCaller, frames, jitterMs);
    if (clickDelays.empty()) {
        std::printf("  mouth-to-ear: no click came through\n");
        return 1;
    }
    std::sort(clickDelays.begin(), clickDelays.end());
    const double median = clickDelays[clickDelays.size() / 2] * 20.0;
    // A frame spoken in tick t is heard at the earliest in tick t + 1: the
    // tick's own 20 ms are the sending side's framing, not the network's.
    std::printf(
        "  mouth-to-ear without devices %.0f ms (median of %zu clicks) = network %d ms "
        "+ engine and jitter buffer %.0f ms\n",
        median, clickDelays.size(), delayMs, median - delayMs);
    // The frame's own 20 ms, then the buffer's wait: at most the jitter's
    // spread (the relay moves each datagram by up to +-JITTER_MS).
    const double delayGoal = 20.0 + 2 * jitterMs;
    const bool delayMet = pelora::bench::judge(
        {.what = "engine and jitter buffer delay", .limit = delayGoal, .unit = " ms"},
        median - delayMs);
    return pelora::bench::verdictStatus(callerMet && calleeMet && delayMet);
}
