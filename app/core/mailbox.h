// How anything reaches the window's thread from another one (the engine,
// the phone link, the handset library, the X10 worker): a mailbox posted to
// from any thread and drained on the thread that built it, which a wake
// gets going. Nothing else crosses threads, so everything the window's
// thread owns stays its own.
#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "core/windowthread.h"

namespace pelora::core {

// Keeps every item, in the order posted.
template <typename T>
class KeepEvery {
public:
    bool admit(std::vector<T>& waiting, T&& item) {
        waiting.push_back(std::move(item));
        return true;
    }
    void drained() {}
};

// Admission decides, under the mailbox's lock, how an item joins those
// waiting: admit() returns false when it dropped the item or merged it into
// one already waiting (nothing new to wake for); drained() follows each
// drain.
template <typename T, typename Admission = KeepEvery<T>>
class Mailbox {
public:
    // wake, when given, is called after each admitted post, on the posting
    // thread and outside the lock; in the program it only writes the
    // window's wake counter.
    explicit Mailbox(std::function<void()> wake = {}) : wake_(std::move(wake)) {}
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    // Any thread. True when the item was admitted.
    bool post(T item) {
        bool admitted = false;
        {
            const std::lock_guard lock(mutex_);
            admitted = admission_.admit(waiting_, std::move(item));
        }
        if (admitted && wake_) {
            wake_();
        }
        return admitted;
    }

    // The items posted since the last drain, each sender's in its order. On
    // the owner's thread only.
    std::vector<T> drain() {
        owner_.assertWindowThread();
        const std::lock_guard lock(mutex_);
        admission_.drained();
        return std::exchange(waiting_, {});
    }

    // Any thread; what it says may be out of date at once.
    bool empty() const {
        const std::lock_guard lock(mutex_);
        return waiting_.empty();
    }

private:
    WindowThread owner_;
    const std::function<void()> wake_;
    mutable std::mutex mutex_;
    std::vector<T> waiting_;  // guarded by mutex_
    Admission admission_;     // guarded by mutex_
};

}  // namespace pelora::core
