// One call's media: its codec, jitter buffer, the decoded samples not played
// yet and the clock of the voice it sends. The runtime keeps one per call
// slot and feeds it each frame: received payloads go in with put(), the
// frame to play comes out of pull(), the microphone's frame goes out through
// encode().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "media/codec.h"
#include "media/jitter.h"

namespace tavox::media {

class CallMedia {
public:
    // A new call's voice in format: everything starts afresh, the send clock
    // too. False when format cannot be played (the media stays off).
    bool start(uint32_t format);
    // The peer changed codec within the call: a new codec and jitter buffer,
    // while the send clock goes on, so that timestamps keep rising.
    bool change(uint32_t format);
    void stop();

    bool active() const { return codec_ != nullptr; }
    uint32_t format() const { return codec_ ? codec_->format() : 0; }
    // The codec's frame: how long, and how many samples at its rate.
    uint32_t frameMs() const { return frameMs_; }
    int sampleRate() const { return sampleRate_; }
    size_t frameSamples() const {
        return static_cast<size_t>(sampleRate_) * frameMs_ / kMillisPerSecond;
    }

    // A received payload with its timestamp in milliseconds.
    void put(std::span<const uint8_t> payload, uint32_t timestamp);

    enum class Played { Voice, Undecodable };
    // The next frame to play into speaker (frameSamples() samples; silence
    // or concealment when nothing came in time). Undecodable: a payload
    // could not be decoded and was concealed.
    Played pull(std::vector<int16_t>& speaker);

    // Encodes one frame of the microphone into payload, or leaves payload
    // empty for silence (nullptr), whose time passes all the same. Returns
    // the frame's place on the send clock: milliseconds since the call's
    // first frame.
    uint32_t encode(const int16_t* microphone, std::vector<uint8_t>& payload);

    // The jitter buffer's counters; none while the media is off.
    std::optional<JitterBuffer::Stats> jitterStats() const;

    static constexpr uint32_t kMillisPerSecond = 1000;

private:
    bool useCodec(uint32_t format);

    std::unique_ptr<Codec> codec_;
    std::unique_ptr<JitterBuffer> jitter_;
    uint32_t frameMs_ = 0;
    int sampleRate_ = kSampleRate;
    uint32_t sendClock_ = 0;        // milliseconds sent, silence included
    std::vector<int16_t> decoded_;  // decoded samples not played yet
    std::vector<uint8_t> payload_;  // reused: no allocation every frame
    bool heardVoice_ = false;       // a frame has been decoded
};

}  // namespace tavox::media
