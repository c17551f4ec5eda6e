#include "media/call_media.h"

#include <algorithm>

#include "protocol/constants.h"

namespace tavox::media {

namespace {

constexpr uint32_t kFrameMs = 20;
constexpr size_t kG711BytesPerMs = 8;
constexpr size_t kGsmFrameBytes = 33;

}  // namespace

bool CallMedia::useCodec(uint32_t format) {
    codec_ = makeCodec(format);
    if (!codec_) {
        stop();
        return false;
    }
    // Every codec played so far has 20 ms frames at 8 kHz. G.711 is cut
    // anywhere, a millisecond per 8 bytes; GSM comes in 33-byte frames;
    // Speex frames vary in size.
    format_ = format;
    frameMs_ = kFrameMs;
    sampleRate_ = kSampleRate;
    switch (format) {
        case iax::format::kUlaw:
        case iax::format::kAlaw:
            bytesPerFrame_ = kG711BytesPerMs;
            spanPerFrame_ = 1;
            break;
        case iax::format::kGsm:
            bytesPerFrame_ = kGsmFrameBytes;
            spanPerFrame_ = kFrameMs;
            break;
        default:
            bytesPerFrame_ = 0;
            spanPerFrame_ = kFrameMs;
            break;
    }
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
    if (codec_ && format_ == format) {
        return true;
    }
    return useCodec(format);
}

void CallMedia::stop() {
    codec_.reset();
    format_ = 0;
    jitter_.reset();
    decoded_.clear();
    heardVoice_ = false;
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

std::optional<JitterBuffer::Stats> CallMedia::jitterStats() const {
    if (!jitter_) {
        return std::nullopt;
    }
    return jitter_->stats();
}

}  // namespace tavox::media
