// What calls cost the engine's thread: wake-ups per second and heap
// allocations per 20 ms frame, with N calls up at once to the test server's
// tone extension: voice arrives on every call, the selected one sends. The
// thread's id is printed, so that its system calls can be counted alongside,
// e.g. with "strace -c -p TID" while the window runs.
//
// usage: bench_call_cost [CALLS (1..32)] [SECONDS]
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench_server.h"
#include "engine/engine_harness.h"
#include "support/alloc_counter.h"
#include "tavox.h"

namespace {

constexpr int kMaxCalls = pelora::bench::kBenchUsers;
constexpr int kDefaultSeconds = 20;
constexpr double kFramesPerSecond = 50;
const char* const kToneExtension = "601";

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

// CPU time the thread has used, in seconds (user and system).
double cpuSeconds(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The fields after the command name, which is in parentheses and may
    // hold blanks: state is field 3, utime 14 and stime 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    constexpr int kUtimeIndex = 11;  // counted from the state field
    long ticks = 0;
    for (int i = 0; i <= kUtimeIndex + 1 && fields >> field; ++i) {
        if (i >= kUtimeIndex) {
            ticks += std::stol(field);
        }
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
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
    for (int i = 0; i < calls; ++i) {
        const std::string user = "user" + std::to_string(i + 1);
        IAX_Call(
            (user + ":secret" + std::to_string(i + 1) + "@" + host + "/" + kToneExtension).c_str());
        if (!engine.waitFor(
                [i](const EngineEvent& e) {
                    return e.kind == EngineEvent::kState && e.callNo == i &&
                           (e.state & TAVOX_CALL_COMPLETE) != 0;
                },
                std::chrono::seconds(10))) {
            std::fprintf(stderr, "call %d was not answered\n", i);
            return 1;
        }
    }
    const pid_t thread = threadNamed("tavox-engine");
    if (thread == 0) {
        std::fprintf(stderr, "no engine thread\n");
        return 1;
    }
    // Let the jitter buffers and the socket settle, then count.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("engine thread %d, counting for %d s\n", static_cast<int>(thread), seconds);
    std::fflush(stdout);
    pelora::test::countAllocationsOf(thread);
    const long before = voluntarySwitches(thread);
    const double cpuBefore = cpuSeconds(thread);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long after = voluntarySwitches(thread);
    const double cpu = cpuSeconds(thread) - cpuBefore;
    const long allocations = pelora::test::countedAllocations();
    pelora::test::countAllocationsOf(0);

    const double wakeups = static_cast<double>(after - before) / seconds;
    constexpr double kPercent = 100;
    std::printf(
        "%d call(s): %.1f wake-ups/s (%.1f per call), CPU %.2f %% (%.3f %% per call), %.2f "
        "allocations per frame\n",
        calls, wakeups, wakeups / calls, kPercent * cpu / seconds, kPercent * cpu / seconds / calls,
        static_cast<double>(allocations) / (kFramesPerSecond * seconds));
    IAX_DumpAllCalls();
    engine.stop();
    return 0;
}
