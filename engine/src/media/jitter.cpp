#include "media/jitter.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>

namespace tavox::media {

namespace {

constexpr uint32_t kStepMs = 20;
constexpr size_t kMaxPayload = 2048;
// So many gets in a row that found nothing mean the sender stalled or
// started its clock over: the next packet starts the buffer afresh.
constexpr int kResyncAfterLosses = 20;
// Packets per history window (about a second of 20 ms frames); with
// kHistoryWindows, the delay covers the last few seconds' jitter.
constexpr int kWindowPuts = 50;
// A packet later than this behind the play point is a stall, not jitter:
// it is counted late but does not grow the delay.
constexpr int32_t kMaxGrowthMs = 200;
// Cutting the delay skips audio: a step at most every so many gets, unless
// the buffer holds far more than it needs (as after a burst).
constexpr int kGetsBetweenCuts = 10;
constexpr int32_t kCutAtOnceAboveMs = 200;
// Further ahead than the buffer can hold: no jitter brings a packet so
// early; the sender has jumped, and a resync follows.
constexpr int32_t kMaxAheadMs = static_cast<int32_t>(JitterBuffer::kBlocks * kStepMs);
constexpr int32_t kNoPacket = std::numeric_limits<int32_t>::max();

// a - b in the wrapping 32-bit timestamp space.
int32_t diff(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b);
}

}  // namespace

JitterBuffer::JitterBuffer() : blocks_(kBlocks * kBlockBytes) {
    std::iota(freeBlocks_.begin(), freeBlocks_.end(), uint16_t{0});
    earliest_.fill(kNoPacket);
}

void JitterBuffer::resync(uint32_t timestamp) {
    while (count_ > 0) {
        popFront();
        ++stats_.dropped;
    }
    clock_ = timestamp;
    next_ = timestamp;
    earliest_.fill(kNoPacket);
    window_ = 0;
    windowPuts_ = 0;
    target_ = kNoPacket;
    getsSinceShrink_ = 0;
    lossStreak_ = 0;
    syncing_ = true;
    started_ = true;
}

void JitterBuffer::remember(int32_t early) {
    earliest_[window_] = std::min(earliest_[window_], early);
    target_ = std::min(target_, early);
    if (++windowPuts_ < kWindowPuts) {
        return;
    }
    // The oldest window is forgotten: the delay may shrink.
    windowPuts_ = 0;
    window_ = (window_ + 1) % kHistoryWindows;
    earliest_[window_] = kNoPacket;
    target_ = *std::min_element(earliest_.begin(), earliest_.end());
}

void JitterBuffer::popFront() {
    freeBlocks_[freeCount_++] = held_[head_].block;
    head_ = (head_ + 1) % kBlocks;
    --count_;
}

void JitterBuffer::popBack() {
    freeBlocks_[freeCount_++] = at(count_ - 1).block;
    --count_;
}

void JitterBuffer::insert(std::span<const uint8_t> payload, uint32_t timestamp, uint32_t spanMs) {
    // Most packets come in order: the search from the back stops at once.
    size_t position = count_;
    while (position > 0 && diff(at(position - 1).timestamp, timestamp) > 0) {
        --position;
    }
    if (position > 0 && at(position - 1).timestamp == timestamp) {
        ++stats_.dropped;  // a duplicate
        return;
    }
    if (count_ == kBlocks) {
        // Full: the packet furthest ahead is worth least.
        if (position == count_) {
            ++stats_.dropped;
            return;
        }
        popBack();
        ++stats_.dropped;
    }
    const uint16_t block = freeBlocks_[--freeCount_];
    if (payload.size() <= kBlockBytes) {
        std::memcpy(blocks_.data() + size_t{block} * kBlockBytes, payload.data(), payload.size());
    } else {
        oversize_[block].assign(payload.begin(), payload.end());
    }
    for (size_t i = count_; i > position; --i) {
        at(i) = at(i - 1);
    }
    at(position) = {timestamp, spanMs, static_cast<uint16_t>(payload.size()), block};
    ++count_;
}

void JitterBuffer::put(std::span<const uint8_t> payload, uint32_t timestamp, uint32_t spanMs) {
    if (payload.empty() || payload.size() > kMaxPayload) {
        return;
    }
    spanMs = std::max<uint32_t>(spanMs, 1);
    if (!started_ || (!syncing_ && lossStreak_ > kResyncAfterLosses)) {
        resync(timestamp);
    }
    if (syncing_ && diff(timestamp, next_) > 0) {
        // Nothing played yet: the newest packet is the present.
        next_ = timestamp;
        clock_ = timestamp;
        earliest_.fill(kNoPacket);
        target_ = kNoPacket;
    }
    const int32_t early = diff(timestamp, clock_);
    const int32_t offset = diff(next_, clock_);
    if (!syncing_ && diff(timestamp + spanMs, next_) <= 0) {
        ++stats_.late;
        if (offset - early <= kMaxGrowthMs) {
            remember(early);
        }
        return;
    }
    if (diff(timestamp, next_) >= kMaxAheadMs) {
        ++stats_.dropped;
        return;
    }
    remember(early);
    insert(payload, timestamp, spanMs);
}

void JitterBuffer::dropPassed() {
    while (count_ > 0 && diff(at(0).timestamp + at(0).span, next_) <= 0) {
        popFront();
        ++stats_.dropped;
    }
}

JitterBuffer::Result JitterBuffer::get(std::vector<uint8_t>& payload) {
    if (!started_) {
        return Result::Missing;
    }
    if (count_ > 0) {
        syncing_ = false;
    }
    payload.clear();
    const int32_t offset = diff(next_, clock_);
    if (!syncing_ && target_ != kNoPacket) {
        if (offset > target_) {
            // A packet came later than the delay allows: grow it by a gap,
            // the next frame waits a step.
            clock_ += kStepMs;
            ++stats_.missing;
            return Result::Missing;
        }
        ++getsSinceShrink_;
        const int32_t excess = target_ - offset;
        if (excess >= static_cast<int32_t>(kStepMs) &&
            (getsSinceShrink_ >= kGetsBetweenCuts || excess > kCutAtOnceAboveMs)) {
            // Every recent packet came a step earlier than needed: skip one.
            next_ += kStepMs;
            getsSinceShrink_ = 0;
        }
    }
    dropPassed();
    if (count_ > 0 && diff(at(0).timestamp, next_) < static_cast<int32_t>(kStepMs)) {
        const Held& frame = at(0);
        const uint8_t* data = frame.size <= kBlockBytes
                                  ? blocks_.data() + size_t{frame.block} * kBlockBytes
                                  : oversize_[frame.block].data();
        payload.assign(data, data + frame.size);
        next_ = frame.timestamp + frame.span;
        clock_ += frame.span;
        popFront();
        lossStreak_ = 0;
        ++stats_.played;
        return Result::Frame;
    }
    next_ += kStepMs;
    clock_ += kStepMs;
    if (!syncing_) {
        ++lossStreak_;
    }
    ++stats_.missing;
    return Result::Missing;
}

}  // namespace tavox::media
