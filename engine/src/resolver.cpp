/*
 * Runs host lookups on one worker thread fed by a queue under mutex_. lookUp starts the thread on
 * first use and queues the request. run takes requests in order, resolves each outside the lock
 * and calls its answer with no lock held. The destructor sets stopping_, so the thread ends after
 * the lookup under way without answering it.
 */
#include "resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <system_error>

namespace tavox {

namespace {

std::optional<uint32_t> lookUpIpv4(const std::string& host) {
    addrinfo hints{};
    // Only IPv4 is asked for, and only the first result is used.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) {
        return std::nullopt;
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
    // The address is converted to host order, as Answer promises, before the list is freed.
    const uint32_t ip = ntohl(in->sin_addr.s_addr);
    ::freeaddrinfo(result);
    return ip;
}

}  // namespace

Resolver::~Resolver() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Requests not yet started are dropped, and their answers never run.
        queue_.clear();
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool Resolver::lookUp(std::string host, Answer answer) {
    {
        std::lock_guard lock(mutex_);
        // A failed start returns before queuing, so that answer never runs.
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                return false;
            }
        }
        queue_.push_back(Request{std::move(host), std::move(answer)});
    }
    wake_.notify_one();
    return true;
}

void Resolver::cancel() {
    std::lock_guard lock(mutex_);
    queue_.clear();
}

void Resolver::run() {
    ::pthread_setname_np(::pthread_self(), "tavox-resolver");
    std::unique_lock lock(mutex_);
    for (;;) {
        // The predicate covers spurious wakeups and a notify sent before the wait began.
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) {
            return;
        }
        Request request = std::move(queue_.front());
        queue_.pop_front();
        // Unlocked during the blocking lookup, so lookUp, cancel and the destructor are not held
        // up by it.
        lock.unlock();
        const std::optional<uint32_t> ip = lookUpIpv4(request.host);
        lock.lock();
        // The destructor ran during the lookup: the answer is dropped.
        if (stopping_) {
            return;
        }
        // The answer takes the engine lock, under which lookups are queued.
        lock.unlock();
        // An answer that calls lookUp would otherwise deadlock on mutex_.
        request.answer(ip);
        lock.lock();
    }
}

}  // namespace tavox
