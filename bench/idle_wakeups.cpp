// Wake-ups of the engine's thread per second while idle with eight
// registrations, counted from the kernel's voluntary context switches.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "bench_server.h"
#include "engine/engine_harness.h"
#include "tavox.h"
#include "verdict.h"

namespace {

// Registrations refresh every 60 s; a window covers two refreshes.
constexpr int kRefreshSeconds = 60;
constexpr int kShortestWindowSeconds = 2 * kRefreshSeconds;

// Voluntary context switches of every thread of this process but the main one.
long otherThreadsSwitches() {
    long total = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    const std::string self = std::to_string(::getpid());
    while (dirent* entry = tasks ? ::readdir(tasks) : nullptr) {
        const std::string tid = entry->d_name;
        if (tid == "." || tid == ".." || tid == self) {
            continue;
        }
        std::ifstream status("/proc/self/task/" + tid + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                total += std::stol(line.substr(line.find(':') + 1));
            }
        }
    }
    if (tasks) {
        ::closedir(tasks);
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace std::chrono;
    using pelora::test::EngineEvent;
    using pelora::test::EngineRecorder;
    // A shorter window may miss the registrations' refresh altogether and
    // print a figure that is too good.
    const int requested = argc > 1 ? std::atoi(argv[1]) : kShortestWindowSeconds;
    const int seconds = std::max(requested, kShortestWindowSeconds);
    if (seconds != requested) {
        std::fprintf(stderr, "counting over %d s: two refresh periods at least\n", seconds);
    }
    std::string host;
    auto server = pelora::bench::startServer(host);
    EngineRecorder& engine = EngineRecorder::instance();
    if (engine.start(2) != 0) {
        return 1;
    }
    for (int i = 1; i <= 8; ++i) {
        IAX_Register(("user" + std::to_string(i)).c_str(), ("secret" + std::to_string(i)).c_str(),
                     host.c_str());
    }
    for (int i = 0; i < 8; ++i) {
        if (!engine.waitFor(
                [](const EngineEvent& e) { return e.kind == EngineEvent::kRegistration; },
                std::chrono::seconds(10))) {
            std::fprintf(stderr, "registration %d missing\n", i + 1);
            return 1;
        }
    }
    // Let the last exchanges settle, then count.
    std::this_thread::sleep_for(std::chrono::seconds(12));
    const long before = otherThreadsSwitches();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long after = otherThreadsSwitches();
    std::printf("idle engine, 8 registrations: %.2f wake-ups per second over %d s\n",
                static_cast<double>(after - before) / seconds, seconds);
    engine.stop();
    // Registrations need a datagram a minute each; anything more is polling.
    constexpr double kGoal = 0.2;
    return pelora::bench::verdictStatus(
        pelora::bench::judge({.what = "idle engine wake-ups per second", .limit = kGoal},
                             static_cast<double>(after - before) / seconds));
}
