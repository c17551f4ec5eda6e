// The receive side of a call's voice: an adaptive jitter buffer in front of
// the decoder, so audio plays at an even pace whatever the network does to
// the packets' arrival. Fixed in size: a packet costs no allocation, and a
// put or a get does a small, bounded amount of work (this runs for every
// frame of every call on the engine thread).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "media/codec.h"

namespace tavox::media {

class JitterBuffer {
public:
    JitterBuffer();
    JitterBuffer(const JitterBuffer&) = delete;
    JitterBuffer& operator=(const JitterBuffer&) = delete;

    // A received voice payload with its timestamp in milliseconds.
    void put(std::span<const uint8_t> payload, uint32_t timestamp, uint32_t spanMs = 20);

    enum class Result { Frame, Missing };
    // The payload due for the next 20 ms, or Missing when it did not arrive
    // in time (the caller conceals). Advances the buffer's clock by what it
    // hands out: the caller asks again once that has played.
    Result get(std::vector<uint8_t>& payload);

    // What the buffer did, from its start: frames played, gets that found
    // nothing (late or lost, or a gap the buffer made to grow its delay;
    // concealed), payloads that came after their turn to play had passed,
    // and payloads thrown away otherwise (no room, duplicates, too far
    // ahead, or skipped to cut the delay).
    struct Stats {
        uint64_t played = 0;
        uint64_t missing = 0;
        uint64_t late = 0;
        uint64_t dropped = 0;
    };
    const Stats& stats() const { return stats_; }

    // Payloads the buffer holds at most; each gets a block of its own, and
    // one larger than a block is copied to a spare vector of that block's,
    // which keeps its size for the next.
    static constexpr size_t kBlocks = 64;
    static constexpr size_t kBlockBytes = 512;  // 60 ms of G.711 fits

private:
    struct Held {
        uint32_t timestamp;
        uint32_t span;
        uint16_t size;
        uint16_t block;
    };
    // How early packets came, in windows of a few hundred milliseconds: the
    // earliest-played packet of the last few seconds sets the delay.
    static constexpr size_t kHistoryWindows = 8;

    void resync(uint32_t timestamp);
    void insert(std::span<const uint8_t> payload, uint32_t timestamp, uint32_t spanMs);
    void remember(int32_t early);
    void dropPassed();
    Held& at(size_t index) { return held_[(head_ + index) % kBlocks]; }
    void popFront();
    void popBack();

    std::vector<uint8_t> blocks_;                         // kBlocks blocks of kBlockBytes
    std::array<std::vector<uint8_t>, kBlocks> oversize_;  // for payloads beyond a block
    std::array<Held, kBlocks> held_{};                    // by timestamp, from head_
    std::array<uint16_t, kBlocks> freeBlocks_{};
    size_t head_ = 0;
    size_t count_ = 0;
    size_t freeCount_ = kBlocks;

    // The buffer's own clock, in the sender's milliseconds: how much audio
    // it has handed out; and the timestamp due to play next. next_ - clock_
    // is the offset at which it plays: the less, the more delay.
    uint32_t clock_ = 0;
    uint32_t next_ = 0;
    // Per window, how early the earliest packet came (timestamp - clock_);
    // their minimum is the offset that lets all of them play.
    std::array<int32_t, kHistoryWindows> earliest_{};
    size_t window_ = 0;
    int windowPuts_ = 0;
    int32_t target_ = 0;
    int getsSinceShrink_ = 0;

    Stats stats_;
    bool started_ = false;
    // Until a get finds something, the newest packet sets the clock: after a
    // start, or a stall long enough to start over, play what is current.
    bool syncing_ = true;
    int lossStreak_ = 0;  // gets in a row that found nothing
};

}  // namespace tavox::media
