// What calls cost the engine's thread: wake-ups per second and heap
// allocations per 20 ms frame, with one call up to the test server's tone
// extension and then with N, in the same run: voice arrives on every call,
// the selected one sends. CPU comes from the scheduler's nanosecond
// account, so a window of 20 s is not rounded to 10 ms ticks. The
// thread's id is printed, so that its system calls can be counted alongside,
// e.g. with "strace -c -p TID" while the window runs.
//
// usage: bench_call_cost [CALLS (1..32)] [SECONDS]
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "bench_server.h"
#include "engine/engine_harness.h"
#include "support/alloc_counter.h"
#include "tavox.h"
#include "verdict.h"

namespace {

constexpr int kMaxCalls = pelora::bench::kBenchUsers;
constexpr int kDefaultSeconds = 20;
constexpr double kFramesPerSecond = 50;
const char* const kToneExtension = "601";
// One tick per 20 ms frame, whatever the calls, and a little for control.
constexpr double kWakeupsGoal = 60;

// The kernel id of this process's thread with the given name; 0 when none.
pid_t threadNamed(const std::string& name) {
    pid_t found = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    while (dirent* entry = tasks ? ::readdir(tasks) : nullptr) {
        const std::string tid = entry->d_name;
        if (tid == "." || tid == "..") {
            continue;
        }
        std::ifstream comm("/proc/self/task/" + tid + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) {
            found = static_cast<pid_t>(std::stol(tid));
        }
    }
    if (tasks) {
        ::closedir(tasks);
    }
    return found;
}

// CPU time the thread has used, in seconds: the scheduler's own account in
// nanoseconds (the first field of schedstat), not stat's 10 ms ticks.
double cpuSeconds(pid_t tid) {
    std::ifstream schedstat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    uint64_t nanoseconds = 0;
    schedstat >> nanoseconds;
    return static_cast<double>(nanoseconds) / 1e9;
}

long voluntarySwitches(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::stol(line.substr(line.find(':') + 1));
        }
    }
    return 0;
}

// Figures of one counting window.
struct Window {
    double wakeups = 0;  // per second
    double cpuPercent = 0;
    double allocationsPerFrame = 0;
    void print(int calls) const {
        std::printf(
            "%d call(s): %.1f wake-ups/s, CPU %.3f %% of a core (%.3f %% per call), %.2f "
            "allocations per frame\n",
            calls, wakeups, cpuPercent, cpuPercent / calls, allocationsPerFrame);
        std::fflush(stdout);
    }
};

Window measure(pid_t thread, int seconds) {
    // Let the jitter buffers and the socket settle, then count.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    pelora::test::countAllocationsOf(thread);
    const long before = voluntarySwitches(thread);
    const double cpuBefore = cpuSeconds(thread);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    Window w;
    w.wakeups = static_cast<double>(voluntarySwitches(thread) - before) / seconds;
    constexpr double kPercent = 100;
    w.cpuPercent = kPercent * (cpuSeconds(thread) - cpuBefore) / seconds;
    w.allocationsPerFrame =
        static_cast<double>(pelora::test::countedAllocations()) / (kFramesPerSecond * seconds);
    pelora::test::countAllocationsOf(0);
    return w;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace std::chrono;
    using pelora::test::EngineEvent;
    using pelora::test::EngineRecorder;
    const int calls = std::clamp(argc > 1 ? std::atoi(argv[1]) : 1, 1, kMaxCalls);
    const int seconds = std::max(argc > 2 ? std::atoi(argv[2]) : kDefaultSeconds, 1);

    std::string host;
    auto server = pelora::bench::startServer(host);
    EngineRecorder& engine = EngineRecorder::instance();
    if (engine.start(calls) != 0) {
        return 1;
    }
    // Levels are shown by the program only while a window is open; a bench
    // of the voice path leaves them out.
    IAX_SetLevelReports(0);
    IAX_SetFormats(TAVOX_FORMAT_ULAW, TAVOX_FORMAT_ULAW);
    const auto callUp = [&](int i) {
        const std::string user = "user" + std::to_string(i + 1);
        IAX_Call(
            (user + ":secret" + std::to_string(i + 1) + "@" + host + "/" + kToneExtension).c_str());
        return engine.waitFor(
            [i](const EngineEvent& e) {
                return e.kind == EngineEvent::kState && e.callNo == i &&
                       (e.state & TAVOX_CALL_COMPLETE) != 0;
            },
            std::chrono::seconds(10));
    };
    if (!callUp(0)) {
        std::fprintf(stderr, "call 0 was not answered\n");
        return 1;
    }
    const pid_t thread = threadNamed("tavox-engine");
    if (thread == 0) {
        std::fprintf(stderr, "no engine thread\n");
        return 1;
    }
    std::printf("engine thread %d, counting for %d s with 1 call, then with %d\n",
                static_cast<int>(thread), seconds, calls);
    std::fflush(stdout);
    const Window one = measure(thread, seconds);
    one.print(1);
    Window all = one;
    if (calls > 1) {
        for (int i = 1; i < calls; ++i) {
            if (!callUp(i)) {
                std::fprintf(stderr, "call %d was not answered\n", i);
                return 1;
            }
        }
        all = measure(thread, seconds);
        all.print(calls);
    }
    // Only the selected call hears the microphone and sends; every call
    // receives, buffers and decodes. The further calls' share is their
    // own cost, beside the first call's (which carries the filters).
    const double perAddedCall = calls > 1 ? (all.cpuPercent - one.cpuPercent) / (calls - 1) : 0;
    std::printf("CPU per added call %.3f %% of a core, the first call %.3f %%\n", perAddedCall,
                one.cpuPercent);
    using pelora::bench::judge;
    const bool wakeupsMet =
        judge({.what = "engine wake-ups per second", .limit = kWakeupsGoal}, all.wakeups);
    const bool allocationsMet =
        judge({.what = "allocations per frame on the engine thread", .limit = 0},
              all.allocationsPerFrame);
    const bool cpuMet =
        calls == 1 ||
        judge({.what = "CPU per added call / the first call's", .limit = 1, .unit = "x"},
              perAddedCall / one.cpuPercent);
    IAX_DumpAllCalls();
    engine.stop();
    return pelora::bench::verdictStatus(wakeupsMet && allocationsMet && cpuMet);
}
