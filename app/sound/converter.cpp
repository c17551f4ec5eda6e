/*
 * Converts interleaved 16-bit sound: first the channels are mapped, then a Speex resampler changes
 * the rate, and that resampler exists only when the rates differ. Callers feed chunks to process
 * and call finish once at the end. framesIn_ and framesOut_ count frames, so finish can trim or
 * pad the tail to the rounded length the input implies.
 */
#include "sound/converter.h"

#include <speex/speex_resampler.h>

#include <algorithm>

namespace pelora::sound {

namespace {

// Music and tones, not speech: a better filter than the engine's.
constexpr int kQuality = 6;
// The constructor refuses any format with more channels than this and leaves valid false.
constexpr int kMaxChannels = 8;

}  // namespace

// The deleter that lets the unique_ptr free the resampler.
void FormatConverter::Free::operator()(SpeexResamplerState_* state) const {
    speex_resampler_destroy(state);
}

FormatConverter::FormatConverter(AudioFormat from, AudioFormat to) : from_(from), to_(to) {
    if (from.rate <= 0 || to.rate <= 0 || from.channels <= 0 || to.channels <= 0 ||
        from.channels > kMaxChannels || to.channels > kMaxChannels) {
        // valid_ stays false, so process and finish do nothing.
        return;
    }
    if (from.rate != to.rate) {
        int error = 0;
        // Built for the output channel count, because the channels are mapped before resampling.
        resampler_.reset(speex_resampler_init(
            static_cast<spx_uint32_t>(to.channels), static_cast<spx_uint32_t>(from.rate),
            static_cast<spx_uint32_t>(to.rate), kQuality, &error));
        if (resampler_ == nullptr || error != RESAMPLER_ERR_SUCCESS) {
            resampler_.reset();
            return;
        }
        // Without this the output starts with the filter's delay of silence.
        speex_resampler_skip_zeros(resampler_.get());
    }
    valid_ = true;
}

FormatConverter::~FormatConverter() = default;

void FormatConverter::process(std::span<const int16_t> in, std::vector<int16_t>& out) {
    if (!valid_) {
        return;
    }
    const auto inChannels = static_cast<size_t>(from_.channels);
    const auto outChannels = static_cast<size_t>(to_.channels);
    // A trailing partial frame is dropped, not kept for the next call. For example, 5 stereo
    // samples give 2 frames.
    const size_t frames = in.size() / inChannels;
    framesIn_ += frames;
    std::span<const int16_t> mapped = in.first(frames * inChannels);
    if (inChannels != outChannels) {
        mapped_.resize(frames * outChannels);
        for (size_t f = 0; f < frames; ++f) {
            const int16_t* source = in.data() + f * inChannels;
            int16_t* target = mapped_.data() + f * outChannels;
            if (outChannels == 1) {
                // The mono downmix averages in 32 bits to avoid overflow: 30000, 30000 and -3 give
                // 59997 / 3 = 19999.
                int32_t sum = 0;
                for (size_t c = 0; c < inChannels; ++c) {
                    sum += source[c];
                }
                target[0] = static_cast<int16_t>(sum / static_cast<int32_t>(inChannels));
            } else {
                // Mono goes to every channel; stereo to left, right, left...
                for (size_t c = 0; c < outChannels; ++c) {
                    // Stereo to four channels gives L, R, L, R.
                    target[c] = source[c % inChannels];
                }
            }
        }
        // mapped_ is reused between calls, so it does not grow again for chunks of the same size.
        mapped = mapped_;
    }
    if (!resampler_) {
        out.insert(out.end(), mapped.begin(), mapped.end());
        // With no resampler, the output frames equal the input frames.
        framesOut_ += frames;
        return;
    }
    resample(mapped, out);
}

void FormatConverter::resample(std::span<const int16_t> in, std::vector<int16_t>& out) {
    const auto channels = static_cast<size_t>(to_.channels);
    while (!in.empty()) {
        const size_t inFrames = in.size() / channels;
        // A guess at the output size plus a margin of 16 frames: 441 frames from 44100 to 8000
        // gives 80 + 16 = 96. The vector is then cut back to what was written. The loop carries on
        // with the input left unused, and stops when a pass neither uses nor produces anything.
        const size_t room =
            inFrames * static_cast<size_t>(to_.rate) / static_cast<size_t>(from_.rate) + 16;
        const size_t start = out.size();
        out.resize(start + room * channels);
        auto inLength = static_cast<spx_uint32_t>(inFrames);
        auto outLength = static_cast<spx_uint32_t>(room);
        speex_resampler_process_interleaved_int(resampler_.get(), in.data(), &inLength,
                                                out.data() + start, &outLength);
        out.resize(start + outLength * channels);
        framesOut_ += outLength;
        if (inLength == 0 && outLength == 0) {
            break;
        }
        in = in.subspan(inLength * channels);
    }
}

void FormatConverter::finish(std::vector<int16_t>& out) {
    if (!valid_ || !resampler_) {
        return;
    }
    const auto channels = static_cast<size_t>(to_.channels);
    // Rounded to nearest: 1000 frames from 44100 to 8000 give (8000000 + 22050) / 44100 = 181.
    const uint64_t expected =
        (framesIn_ * static_cast<uint64_t>(to_.rate) + static_cast<uint64_t>(from_.rate) / 2) /
        static_cast<uint64_t>(from_.rate);
    // Silence pushes the last samples out of the filter.
    const std::vector<int16_t> zeros(
        static_cast<size_t>(speex_resampler_get_input_latency(resampler_.get()) + 1) * channels);
    const size_t start = out.size();
    const uint64_t before = framesOut_;
    resample(zeros, out);
    // Cut what the silence added beyond the sound, or pad a frame short.
    const uint64_t wanted = expected > before ? expected - before : 0;
    out.resize(start + static_cast<size_t>(wanted) * channels, 0);
    // framesOut_ was raised by resample, so it is set to what out now holds.
    framesOut_ = before + wanted;
}

}  // namespace pelora::sound
