#include "engine/slow_lookup.h"

#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

namespace pelora::test {

namespace {

constexpr std::string_view kReservedDomain = ".invalid";
constexpr char kLoopback[] = "127.0.0.1";

struct Counts {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int finished = 0;
};

Counts& counts() {
    static Counts c;
    return c;
}

}  // namespace

int slowLookupsStarted() {
    std::lock_guard lock(counts().mutex);
    return counts().started;
}

int slowLookupsFinished() {
    std::lock_guard lock(counts().mutex);
    return counts().finished;
}

bool waitForSlowLookups(int finished, std::chrono::milliseconds timeout) {
    std::unique_lock lock(counts().mutex);
    return counts().changed.wait_for(lock, timeout, [&] { return counts().finished >= finished; });
}

bool waitForSlowLookupsStarted(int started, std::chrono::milliseconds timeout) {
    std::unique_lock lock(counts().mutex);
    return counts().changed.wait_for(lock, timeout, [&] { return counts().started >= started; });
}

}  // namespace pelora::test

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    // The next definition after this program's: the C library's, or a
    // sanitizer's that forwards to it.
    static const auto next = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    using namespace pelora::test;
    const std::string_view name = node ? node : "";
    if (!name.ends_with(kReservedDomain)) {
        return next(node, service, hints, result);
    }
    if (name != kSlowLookupName) {
        return EAI_NONAME;
    }
    Counts& c = counts();
    {
        std::lock_guard lock(c.mutex);
        ++c.started;
    }
    c.changed.notify_all();
    std::this_thread::sleep_for(kSlowLookupTime);
    const int answer = next(kLoopback, service, hints, result);
    {
        std::lock_guard lock(c.mutex);
        ++c.finished;
    }
    c.changed.notify_all();
    return answer;
}
