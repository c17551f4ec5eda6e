#include "media/call_media.h"

#include <algorithm>

#include "protocol/constants.h"

namespace tavox::media {

namespace {

constexpr uint32_t kFrameMs = 20;
constexpr size_t kG711BytesPerMs = 8;
constexpr size_t kGsmFrameBytes = 33;

// How many milliseconds of audio a payload holds, for the jitter buffer.
uint32_t payloadMs(uint32_t format, size_t bytes) {
    switch (format) {
        case iax::format::kUlaw:
        case iax::format::kAlaw:
            return static_cast<uint32_t>(bytes / kG711BytesPerMs);
        case iax::format::kGsm:
            return static_cast<uint32_t>(bytes / kGsmFrameBytes * kFrameMs);
        default:
            return kFrameMs;
    }
}

}  // namespace

bool CallMedia::useCodec(uint32_t format) {
    codec_ = makeCodec(format);
    if (!codec_) {
        stop();
        return false;
    }
    // Every codec played so far has 20 ms frames at 8 kHz.
    frameMs_ = kFrameMs;
    sampleRate_ = kSampleRate;
    jitter_ = std::make_unique<JitterBuffer>();
    decoded_.clear();
    heardVoice_ = false;
    return true;
}

bool CallMedia::start(uint32_t format) {
    sendClock_ = 0;
    return useCodec(format);
}

bool CallMedia::change(uint32_t format) {
    if (codec_ && codec_->format() == format) {
        return true;
    }
    return useCodec(format);
}

void CallMedia::stop() {
    codec_.reset();
    jitter_.reset();
    decoded_.clear();
    heardVoice_ = false;
}

void CallMedia::put(std::span<const uint8_t> payload, uint32_t timestamp) {
    if (!jitter_) {
        return;
    }
    const uint32_t span = std::max<uint32_t>(payloadMs(codec_->format(), payload.size()), 1);
    jitter_->put(payload, timestamp, span);
}

CallMedia::Played CallMedia::pull(std::vector<int16_t>& speaker) {
    Played result = Played::Voice;
    if (decoded_.size() < kFrameSamples) {
        if (jitter_->get(payload_) == JitterBuffer::Result::Frame) {
            if (codec_->decode(payload_, decoded_)) {
                heardVoice_ = true;
            } else {
                result = Played::Undecodable;
                codec_->conceal(decoded_);
            }
        } else if (heardVoice_) {
            codec_->conceal(decoded_);
        } else {
            // Nothing to conceal yet; concealing would also leave a vocoder
            // guessing at a signal it has never seen.
            decoded_.resize(decoded_.size() + kFrameSamples, 0);
        }
    }
    const auto end =
        decoded_.begin() + static_cast<std::ptrdiff_t>(std::min(kFrameSamples, decoded_.size()));
    speaker.assign(decoded_.begin(), end);
    speaker.resize(kFrameSamples, 0);
    decoded_.erase(decoded_.begin(), end);
    return result;
}

uint32_t CallMedia::encode(const int16_t* microphone, std::vector<uint8_t>& payload) {
    const uint32_t at = sendClock_;
    sendClock_ += frameMs_;
    payload.clear();
    if (microphone) {
        codec_->encode(std::span<const int16_t, kFrameSamples>(microphone, kFrameSamples), payload);
    }
    return at;
}

std::optional<JitterBuffer::Stats> CallMedia::jitterStats() const {
    if (!jitter_) {
        return std::nullopt;
    }
    return jitter_->stats();
}

}  // namespace tavox::media
