// The receive side of a call's voice: an adaptive jitter buffer (speexdsp's)
// in front of the decoder, so audio plays at an even pace whatever the
// network does to the packets' arrival.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "media/codec.h"

struct JitterBuffer_;

namespace tavox::media {

class JitterBuffer {
public:
    JitterBuffer();
    ~JitterBuffer();
    JitterBuffer(const JitterBuffer&) = delete;
    JitterBuffer& operator=(const JitterBuffer&) = delete;

    // A received voice payload with its timestamp in milliseconds.
    void put(std::span<const uint8_t> payload, uint32_t timestamp, uint32_t spanMs = 20);

    enum class Result { Frame, Missing };
    // The payload due for the next 20 ms, or Missing when it did not arrive
    // in time (the caller conceals). Advances the buffer's clock.
    Result get(std::vector<uint8_t>& payload);

    // What the buffer did, from its start: frames played, gets that found
    // nothing (late or lost; concealed), and payloads that came after
    // their turn to play had passed.
    struct Stats {
        uint64_t played = 0;
        uint64_t missing = 0;
        uint64_t late = 0;
    };
    const Stats& stats() const { return stats_; }

    // Payloads the buffer holds at most in its own blocks; more, or larger
    // ones, are copied to the heap.
    static constexpr size_t kBlocks = 64;
    static constexpr size_t kBlockBytes = 512;  // 60 ms of G.711 fits

private:
    // The payloads wait in blocks of ours, which speexdsp hands back when
    // it plays or drops them, so that no packet costs an allocation.
    uint8_t* holdCopy(std::span<const uint8_t> payload);
    void release(void* data);
    static void releaseFromBuffer(void* data);
    void reset();
    size_t held() const { return kBlocks - freeBlocks_.size() + heapHeld_; }
    bool ownsBlock(const void* data) const;

    std::vector<uint8_t> blocks_;  // kBlocks blocks, then a scratch block
    std::vector<uint16_t> freeBlocks_;
    size_t heapHeld_ = 0;  // payloads held in heap copies
    struct JitterBuffer_* buffer_;
    Stats stats_;
    bool started_ = false;
    // The buffer waits for its first packet to set its clock, as after a reset.
    bool syncing_ = true;
    int lossStreak_ = 0;  // gets in a row that found nothing
};

}  // namespace tavox::media
