// Audio that waited for the speaker all along. After a stall the engine
// makes up the frames it missed at once, and the speaker's queue keeps them
// for the rest of the call as delay. The least the queue held over a
// second, less a margin for the engine's own jitter, protected against no
// underrun in that second: it goes. The largest request counts into the
// margin, since a device that asks for long periods at once needs them
// queued.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>

namespace tavox::audio {

class StandingBacklog {
public:
    // window and margin in frames at the device rate.
    StandingBacklog(size_t window, size_t margin) : window_(window), margin_(margin) {}

    // Called for each playback callback with what the queue holds before
    // it and the frames it asks for; returns how many frames to drop now.
    // No allocation, no lock: it runs on the device's thread.
    size_t observe(size_t queued, size_t requested) {
        least_ = std::min(least_, queued);
        largestRequest_ = std::max(largestRequest_, requested);
        seen_ += requested;
        if (seen_ < window_) {
            return 0;
        }
        const size_t keep = margin_ + largestRequest_;
        const size_t excess = least_ > keep ? least_ - keep : 0;
        seen_ = 0;
        least_ = std::numeric_limits<size_t>::max();
        largestRequest_ = 0;
        return std::min(excess, queued);
    }

private:
    size_t window_;
    size_t margin_;
    size_t seen_ = 0;
    size_t least_ = std::numeric_limits<size_t>::max();
    size_t largestRequest_ = 0;
};

}  // namespace tavox::audio
