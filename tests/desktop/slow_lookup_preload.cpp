// A name server that is slow to answer, for a whole program started with
// LD_PRELOAD. Only "slow-lookup.invalid" is slow: it answers 127.0.0.1 after
// 5 s, or, when SLOW_LOOKUP_GATE names a file, as soon as that file is gone
// (at most a minute), so that a test decides when the lookup ends. Each
// lookup of it writes "start" and "end" lines to SLOW_LOOKUP_LOG when set.
// Every other name goes to the C library.
#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr char kSlowName[] = "slow-lookup.invalid";
constexpr char kLoopback[] = "127.0.0.1";
constexpr auto kSlowTime = 5s;
constexpr auto kLongestGate = 60s;
constexpr auto kGatePoll = 50ms;

void note(const char* line) {
    if (const char* log = std::getenv("SLOW_LOOKUP_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%s\n", line);
            std::fclose(f);
        }
    }
}

void waitForTheAnswer() {
    const char* gate = std::getenv("SLOW_LOOKUP_GATE");
    if (!gate) {
        std::this_thread::sleep_for(kSlowTime);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kLongestGate;
    while (::access(gate, F_OK) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kGatePoll);
    }
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto next = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    if (!node || std::strcmp(node, kSlowName) != 0) {
        return next(node, service, hints, result);
    }
    note("start");
    waitForTheAnswer();
    note("end");
    return next(kLoopback, service, hints, result);
}
