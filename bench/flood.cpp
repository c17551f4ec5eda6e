// Voice under a flood of spoofed NEWs: an echo call to the test server runs
// on the file audio driver while NEWs arrive at rising rates from many source
// ports. For each rate it prints the share of 20 ms frames lost from the
// echoed tone, how many flood packets the engine's socket took in and how
// many the kernel dropped for want of room in its buffer (from the socket's
// own drop counter in /proc/net/udp), and the engine's CPU time per 1,000
// packets it received; then the highest rate at which the call lost at most
// 1 % of its frames, judged against a goal.
//
//   bench_flood [MAX_RATE]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_server.h"
#include "engine/engine_harness.h"
#include "support/wav.h"
#include "tavox.h"
#include "verdict.h"

using namespace std::chrono_literals;
using pelora::test::EngineRecorder;

namespace {

constexpr int kSockets = 64;
constexpr auto kSettle = 1s;  // call audio before the flood starts
constexpr auto kFlood = 4s;
constexpr auto kTail = 1s;  // call audio after the flood
constexpr double kToneHz = 704;
constexpr double kLostBelowDb = -30;     // a 20 ms block this quiet was lost
constexpr double kAcceptableLoss = 1.0;  // percent
constexpr size_t kBlock = 160;           // samples in 20 ms
// The call must come through floods up to this rate (NEW/s).
constexpr int kGoalRate = 8000;

// Datagrams the kernel dropped for want of room, summed over the UDP
// sockets bound to port: the drops column, last on each line of
// /proc/net/udp and udp6.
uint64_t socketDrops(int port) {
    uint64_t total = 0;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream file(table);
        std::string line;
        std::getline(file, line);  // the header
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string slot, local, field;
            fields >> slot >> local;
            const auto colon = local.rfind(':');
            if (colon == std::string::npos ||
                std::stoi(local.substr(colon + 1), nullptr, 16) != port) {
                continue;
            }
            while (fields >> field) {
            }
            total += std::stoull(field);
        }
    }
    return total;
}

double cpuSeconds(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A NEW without IEs from a made-up call: 12 bytes, the cheapest to send.
std::vector<uint8_t> spoofedNew(uint16_t sourceCall) {
    return {static_cast<uint8_t>(0x80 | (sourceCall >> 8)),
            static_cast<uint8_t>(sourceCall & 0xFF),
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            6,
            1};
}

// Sends NEWs at a steady rate for a while; returns how many went out and
// the CPU time this thread spent sending them.
void flood(int port, int rate, size_t& sent, double& cpu) {
    std::vector<int> sockets;
    for (int i = 0; i < kSockets; ++i) {
        sockets.push_back(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0));
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    const double cpuStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const auto start = std::chrono::steady_clock::now();
    sent = 0;
    size_t tried = 0;
    for (auto now = start; now - start < kFlood; now = std::chrono::steady_clock::now()) {
        const double elapsed = std::chrono::duration<double>(now - start).count();
        for (auto due = static_cast<size_t>(elapsed * rate); tried < due; ++tried) {
            const std::vector<uint8_t> frame =
                spoofedNew(static_cast<uint16_t>(1 + tried % 0x7FFF));
            // Only what left counts: a full sending buffer refuses the rest.
            sent += ::sendto(sockets[tried % kSockets], frame.data(), frame.size(), 0,
                             reinterpret_cast<sockaddr*>(&to), sizeof to) > 0
                        ? 1
                        : 0;
        }
        std::this_thread::sleep_for(1ms);
    }
    cpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
    for (int s : sockets) {
        ::close(s);
    }
}

struct Result {
    double lossPercent = 100;
    double engineCpu = 0;  // seconds, the process less the flooding thread
    size_t sent = 0;
    uint64_t dropped = 0;  // by the kernel, before the engine saw them
    size_t received() const { return sent > dropped ? sent - static_cast<size_t>(dropped) : 0; }
};

Result run(const std::string& host, const std::string& dir, int rate) {
    const std::string out = dir + "/out-" + std::to_string(rate) + ".wav";
    ::setenv("TAVOX_AUDIO_OUT", out.c_str(), 1);
    EngineRecorder& engine = EngineRecorder::instance();
    Result result;
    if (engine.start(2) != 0) {
        return result;
    }
    IAX_SetFilters(0);
    IAX_SetFormats(TAVOX_FORMAT_ULAW, TAVOX_FORMAT_ULAW);
    IAX_Call(("user1:secret1@" + host + "/600").c_str());
    if (!engine.waitForText("110", 10s)) {
        std::fprintf(stderr, "the echo did not answer\n");
        engine.stop();
        return result;
    }
    std::this_thread::sleep_for(kSettle);
    const double processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    double floodCpu = 0;
    const uint64_t dropsBefore = socketDrops(engine.port());
    if (rate > 0) {
        std::thread flooder(flood, engine.port(), rate, std::ref(result.sent), std::ref(floodCpu));
        flooder.join();
    } else {
        std::this_thread::sleep_for(kFlood);
    }
    result.engineCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart - floodCpu;
    std::this_thread::sleep_for(kTail);
    // Meanwhile what was still queued was taken in, or dropped.
    result.dropped = socketDrops(engine.port()) - dropsBefore;
    IAX_DumpCall();
    engine.waitForState(0, TAVOX_CALL_FREE, 5s);
    engine.stop();

    // The flood window of the echoed tone, counted in 20 ms blocks.
    const std::vector<int16_t> heard = pelora::test::readWav(out);
    const size_t from = static_cast<size_t>(std::chrono::duration<double>(kSettle).count() * 8000);
    const size_t to =
        from + static_cast<size_t>(std::chrono::duration<double>(kFlood).count() * 8000);
    size_t blocks = 0;
    size_t lost = 0;
    for (size_t at = from; at + kBlock <= std::min(to, heard.size()); at += kBlock) {
        const std::vector<int16_t> block(heard.begin() + static_cast<std::ptrdiff_t>(at),
                                         heard.begin() + static_cast<std::ptrdiff_t>(at + kBlock));
        ++blocks;
        lost += pelora::test::rmsDb(block) < kLostBelowDb;
    }
    const size_t expected = (to - from) / kBlock;
    lost += expected > blocks ? expected - blocks : 0;  // a recording cut short
    result.lossPercent = 100.0 * static_cast<double>(lost) / static_cast<double>(expected);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const int maxRate = argc > 1 ? std::atoi(argv[1]) : 200000;
    const std::string dir = "/tmp/pelora-bench-flood-" + std::to_string(::getpid());
    std::system(("mkdir -p " + dir).c_str());
    const std::string in = dir + "/in.wav";
    const double seconds =
        std::chrono::duration<double>(kSettle + kFlood + kTail).count() + 10;  // + set-up
    pelora::test::writeWav(in, pelora::test::sineTone(kToneHz, 0.3, seconds));
    ::setenv("TAVOX_AUDIO_IN", in.c_str(), 1);

    std::string host;
    auto server = pelora::bench::startServer(host);
    const Result quiet = run(host, dir, 0);
    std::printf("no flood: %.1f %% frames lost, engine CPU %.3f s\n", quiet.lossPercent,
                quiet.engineCpu);
    int best = 0;
    for (int rate = 1000; rate <= maxRate; rate *= 2) {
        const Result r = run(host, dir, rate);
        const double perThousand = r.received() > 0 ? (r.engineCpu - quiet.engineCpu) * 1e6 /
                                                          (static_cast<double>(r.received()) / 1000)
                                                    : 0;
        std::printf(
            "%7d NEW/s: %.1f %% frames lost; of %zu sent the engine received %zu, the kernel "
            "dropped %llu; engine CPU %.0f us per 1,000 received\n",
            rate, r.lossPercent, r.sent, r.received(), static_cast<unsigned long long>(r.dropped),
            perThousand);
        std::fflush(stdout);
        if (r.lossPercent <= kAcceptableLoss) {
            best = rate;
        }
    }
    std::printf("highest rate with at most %.0f %% of frames lost: %d NEW/s\n", kAcceptableLoss,
                best);
    std::system(("rm -rf " + dir).c_str());
    return pelora::bench::verdictStatus(
        pelora::bench::judge({.what = "highest flood rate with at most 1 % of frames lost",
                              .limit = kGoalRate,
                              .better = pelora::bench::Better::Higher,
                              .unit = " NEW/s"},
                             best));
}
