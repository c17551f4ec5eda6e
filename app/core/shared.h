// Values that the engine thread writes and the user-interface thread reads.
#pragma once

#include <atomic>
#include <mutex>

namespace pelora::core {

// A value published whole under a short lock, so a reader never sees half of
// a text that the engine thread is replacing.
template <typename T>
class Shared {
public:
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    T value_{};  // guarded by mutex_
};

// A request raised on one thread and served on the user-interface thread.
// The server clears it after acting, so requests raised while the action runs
// merge into the action already under way.
class HandOffFlag {
public:
    void raise() { raised_.store(true, std::memory_order_release); }
    bool isRaised() const { return raised_.load(std::memory_order_acquire); }
    void clear() { raised_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> raised_{false};
};

}  // namespace pelora::core
