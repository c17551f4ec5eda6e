#include "audio/resampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>

namespace tavox::audio {

void Resampler::Free::operator()(SpeexResamplerState_* state) const {
    speex_resampler_destroy(state);
}

Resampler::Resampler(int inRate, int outRate, int quality) : inRate_(inRate), outRate_(outRate) {
    if (inRate <= 0 || outRate <= 0) {
        outRate_ = inRate_ + 1;  // never valid
        return;
    }
    if (inRate != outRate) {
        int error = 0;
        state_.reset(speex_resampler_init(1, static_cast<spx_uint32_t>(inRate),
                                          static_cast<spx_uint32_t>(outRate),
                                          std::clamp(quality, 0, 10), &error));
        if (error != RESAMPLER_ERR_SUCCESS) {
            state_.reset();
        }
    }
}

Resampler::~Resampler() = default;
Resampler::Resampler(Resampler&&) noexcept = default;
Resampler& Resampler::operator=(Resampler&&) noexcept = default;

namespace {

// Room for the output of count input samples, with slack for the filter's
// rounding.
size_t outputRoom(size_t count, int inRate, int outRate) {
    return count * static_cast<size_t>(outRate) / static_cast<size_t>(inRate) + 16;
}

template <typename Sample, typename Convert>
void run(SpeexResamplerState_* state, int inRate, int outRate, std::span<const Sample> in,
         std::vector<Sample>& out, Convert convert) {
    if (state == nullptr) {
        if (inRate == outRate) {
            out.insert(out.end(), in.begin(), in.end());
        }
        return;
    }
    while (!in.empty()) {
        const size_t start = out.size();
        out.resize(start + outputRoom(in.size(), inRate, outRate));
        auto inLength = static_cast<spx_uint32_t>(in.size());
        auto outLength = static_cast<spx_uint32_t>(out.size() - start);
        convert(state, in.data(), &inLength, out.data() + start, &outLength);
        out.resize(start + outLength);
        if (inLength == 0 && outLength == 0) {
            break;  // cannot progress; never expected
        }
        in = in.subspan(inLength);
    }
}

}  // namespace

void Resampler::process(std::span<const int16_t> in, std::vector<int16_t>& out) {
    run(state_.get(), inRate_, outRate_, in, out,
        [](SpeexResamplerState_* state, const int16_t* input, spx_uint32_t* inLength,
           int16_t* output, spx_uint32_t* outLength) {
            speex_resampler_process_int(state, 0, input, inLength, output, outLength);
        });
}

void Resampler::process(std::span<const float> in, std::vector<float>& out) {
    run(state_.get(), inRate_, outRate_, in, out,
        [](SpeexResamplerState_* state, const float* input, spx_uint32_t* inLength, float* output,
           spx_uint32_t* outLength) {
            speex_resampler_process_float(state, 0, input, inLength, output, outLength);
        });
}

void Resampler::skipDelay() {
    if (state_) {
        speex_resampler_skip_zeros(state_.get());
    }
}

int Resampler::delay() const {
    return state_ ? speex_resampler_get_input_latency(state_.get()) : 0;
}

}  // namespace tavox::audio
