#include "media/jitter.h"

#include <speex/speex_jitter.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <utility>

namespace tavox::media {

namespace {

constexpr int kStepMs = 20;
constexpr size_t kMaxPayload = 2048;
// speexdsp starts its buffer over once this many gets in a row found
// nothing; done here first, so that it never happens inside a put.
constexpr int kResyncAfterLosses = 20;

// The buffer whose speexdsp call is under way on this thread: speexdsp's
// release callback takes no context.
thread_local JitterBuffer* current = nullptr;

class Current {
public:
    explicit Current(JitterBuffer* buffer) : previous_(std::exchange(current, buffer)) {}
    ~Current() { current = previous_; }
    Current(const Current&) = delete;
    Current& operator=(const Current&) = delete;

private:
    JitterBuffer* previous_;
};

// Whether a is at or after b in the wrapping 32-bit timestamp space.
bool atOrAfter(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) >= 0;
}

}  // namespace

JitterBuffer::JitterBuffer()
    : blocks_((kBlocks + 1) * kBlockBytes),
      freeBlocks_(kBlocks),
      buffer_(jitter_buffer_init(kStepMs)) {
    std::iota(freeBlocks_.begin(), freeBlocks_.end(), uint16_t{0});
    // Trade a little delay for fewer late frames: a late frame is a gap the
    // listener hears, a few milliseconds more delay is not.
    spx_int32_t margin = 0;
    jitter_buffer_ctl(buffer_, JITTER_BUFFER_SET_MARGIN, &margin);
    spx_int32_t lateCost = 50;
    jitter_buffer_ctl(buffer_, JITTER_BUFFER_SET_LATE_COST, &lateCost);
    // With a release callback, speexdsp keeps the payloads it is given
    // instead of copying them to the heap.
    void (*callback)(void*) = &JitterBuffer::releaseFromBuffer;
    jitter_buffer_ctl(buffer_, JITTER_BUFFER_SET_DESTROY_CALLBACK,
                      reinterpret_cast<void*>(callback));
}

JitterBuffer::~JitterBuffer() {
    const Current scope(this);
    jitter_buffer_destroy(buffer_);
}

bool JitterBuffer::ownsBlock(const void* data) const {
    // std::less orders any two pointers, also ones into different objects.
    const std::less<const uint8_t*> before;
    const auto* p = static_cast<const uint8_t*>(data);
    return !before(p, blocks_.data()) && before(p, blocks_.data() + blocks_.size());
}

uint8_t* JitterBuffer::holdCopy(std::span<const uint8_t> payload) {
    uint8_t* block = nullptr;
    if (payload.size() <= kBlockBytes && !freeBlocks_.empty()) {
        block = blocks_.data() + size_t{freeBlocks_.back()} * kBlockBytes;
        freeBlocks_.pop_back();
    } else {
        block = static_cast<uint8_t*>(std::malloc(payload.size()));
        if (block == nullptr) {
            return nullptr;
        }
        ++heapHeld_;
    }
    std::memcpy(block, payload.data(), payload.size());
    return block;
}

void JitterBuffer::release(void* data) {
    if (!ownsBlock(data)) {
        std::free(data);
        --heapHeld_;
        return;
    }
    const size_t index =
        static_cast<size_t>(static_cast<uint8_t*>(data) - blocks_.data()) / kBlockBytes;
    if (index < kBlocks) {  // not the scratch block
        freeBlocks_.push_back(static_cast<uint16_t>(index));
    }
}

void JitterBuffer::releaseFromBuffer(void* data) {
    if (current != nullptr && data != nullptr) {
        current->release(data);
    }
}

void JitterBuffer::reset() {
    const Current scope(this);
    jitter_buffer_reset(buffer_);
    syncing_ = true;
    lossStreak_ = 0;
}

void JitterBuffer::put(std::span<const uint8_t> payload, uint32_t timestamp, uint32_t spanMs) {
    if (payload.empty() || payload.size() > kMaxPayload) {
        return;
    }
    if (!syncing_ && lossStreak_ > kResyncAfterLosses) {
        reset();
    }
    const Current scope(this);
    JitterBufferPacket packet{};
    packet.len = static_cast<spx_uint32_t>(payload.size());
    packet.timestamp = timestamp;
    packet.span = spanMs;
    // speexdsp keeps a packet unless it is hopelessly late (past the play
    // point by more than a step); such a packet still tells it how late the
    // network runs, but is not kept, so it needs no block of its own.
    bool kept = true;
    if (!syncing_) {
        const auto next = static_cast<uint32_t>(jitter_buffer_get_pointer_timestamp(buffer_));
        kept = atOrAfter(timestamp + spanMs + kStepMs, next);
        stats_.late += atOrAfter(timestamp, next) ? 0 : 1;
    }
    if (kept) {
        packet.data = reinterpret_cast<char*>(holdCopy(payload));
        if (packet.data == nullptr) {
            return;
        }
    } else {
        packet.data = reinterpret_cast<char*>(blocks_.data() + kBlocks * kBlockBytes);
    }
    jitter_buffer_put(buffer_, &packet);
    started_ = true;
}

JitterBuffer::Result JitterBuffer::get(std::vector<uint8_t>& payload) {
    if (!started_) {
        return Result::Missing;
    }
    const Current scope(this);
    // Holding anything, the buffer sets its clock from it on this get.
    if (held() > 0) {
        syncing_ = false;
    }
    JitterBufferPacket packet{};
    spx_int32_t offset = 0;
    const int result = jitter_buffer_get(buffer_, &packet, kStepMs, &offset);
    jitter_buffer_tick(buffer_);
    if (result == JITTER_BUFFER_OK && packet.data != nullptr) {
        payload.assign(reinterpret_cast<const uint8_t*>(packet.data),
                       reinterpret_cast<const uint8_t*>(packet.data) + packet.len);
        release(packet.data);
        lossStreak_ = 0;
        ++stats_.played;
        return Result::Frame;
    }
    payload.clear();
    if (!syncing_) {
        ++lossStreak_;
    }
    ++stats_.missing;
    return Result::Missing;
}

}  // namespace tavox::media
