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

    struct Stats {
        uint64_t played = 0;
        uint64_t missing = 0;
    };
    const Stats& stats() const { return stats_; }

private:
    struct JitterBuffer_* buffer_;
    Stats stats_;
    bool started_ = false;
};

}  // namespace tavox::media
