// One call's media: its codec, jitter buffer, the decoded samples not played
// yet and the clock of the voice it sends. The runtime keeps one per call
// slot and feeds it each frame: received payloads go in with put(), the
// frame to play comes out of pull(), the microphone's frame goes out through
// encode().
#pragma once

#include <algorithm>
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
    uint32_t format() const { return format_; }
    // The codec's frame: how long, and how many samples at its rate.
    uint32_t frameMs() const { return frameMs_; }
    int sampleRate() const { return sampleRate_; }
    size_t frameSamples() const {
        return static_cast<size_t>(sampleRate_) * frameMs_ / kMillisPerSecond;
    }

    // A received payload with its timestamp in milliseconds. In the header:
    // it runs for every packet.
    void put(std::span<const uint8_t> payload, uint32_t timestamp) {
        if (jitter_) {
            jitter_->put(payload, timestamp, std::max<uint32_t>(payloadMs(payload.size()), 1));
        }
    }

    enum class Played { Voice, Undecodable };
    // The next frame to play into speaker (frameSamples() samples; silence
    // or concealment when nothing came in time). Undecodable: a payload
    // could not be decoded and was concealed.
    Played pull(std::vector<int16_t>& speaker);

    // Encodes one frame of the microphone into payload, or leaves payload
    // empty for silence (nullptr), whose time passes all the same. Returns
    // the frame's place on the send clock: milliseconds since the call's
    // first frame.
    // In the header: it runs for every frame.
    uint32_t encode(const int16_t* microphone, std::vector<uint8_t>& payload) {
        const uint32_t at = sendClock_;
        sendClock_ += frameMs_;
        payload.clear();
        if (microphone) {
            codec_->encode(std::span<const int16_t, kFrameSamples>(microphone, kFrameSamples),
                           payload);
        }
        return at;
    }

    // The jitter buffer's counters; none while the media is off.
    std::optional<JitterBuffer::Stats> jitterStats() const;

    static constexpr uint32_t kMillisPerSecond = 1000;

private:
    bool useCodec(uint32_t format);
    // How many milliseconds of audio a payload holds, for the jitter buffer:
    // bytes / bytesPerFrame_ frames of frameMs_, or one frame when the
    // codec's frames vary in size.
    uint32_t payloadMs(size_t bytes) const {
        return bytesPerFrame_ != 0 ? static_cast<uint32_t>(bytes / bytesPerFrame_) * spanPerFrame_
                                   : frameMs_;
    }

    std::unique_ptr<Codec> codec_;
    std::unique_ptr<JitterBuffer> jitter_;
    uint32_t format_ = 0;  // the codec's, asked for every frame
    uint32_t frameMs_ = 0;
    size_t bytesPerFrame_ = 0;   // 0: frames vary in size
    uint32_t spanPerFrame_ = 0;  // milliseconds per bytesPerFrame_ bytes
    int sampleRate_ = kSampleRate;
    uint32_t sendClock_ = 0;        // milliseconds sent, silence included
    std::vector<int16_t> decoded_;  // decoded samples not played yet
    std::vector<uint8_t> payload_;  // reused: no allocation every frame
    bool heardVoice_ = false;       // a frame has been decoded
};

}  // namespace tavox::media
