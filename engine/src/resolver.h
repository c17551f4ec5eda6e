// Looks host names up on a thread of its own, one at a time in the order
// asked, so that a slow DNS server holds up nothing else. The thread starts
// with the first lookup and sleeps while there is nothing to look up.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tavox {

class Resolver {
public:
    // The IPv4 address (host order); nullopt when the name does not resolve.
    using Answer = std::function<void(std::optional<uint32_t> ip)>;

    Resolver() = default;
    // Waits for a lookup under way, whose answer is then dropped.
    ~Resolver();
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    // Queues a lookup; answer runs on the resolver's thread, with no lock of
    // the resolver held. False when the thread cannot be started: nothing
    // was queued.
    bool lookUp(std::string host, Answer answer);
    // Forgets the lookups that have not started.
    void cancel();

private:
    struct Request {
        std::string host;
        Answer answer;
    };

    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Request> queue_;  // guarded by mutex_
    bool stopping_ = false;      // guarded by mutex_
    std::thread thread_;
};

}  // namespace tavox
