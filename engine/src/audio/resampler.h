// Mono sample-rate conversion with the speexdsp resampler.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct SpeexResamplerState_;

namespace tavox::audio {

class Resampler {
public:
    // Equal rates copy samples unchanged. Quality 0 (fastest) to 10 (best).
    Resampler(int inRate, int outRate, int quality);
    ~Resampler();
    Resampler(Resampler&&) noexcept;
    Resampler& operator=(Resampler&&) noexcept;

    // False when speexdsp refused the rates.
    bool valid() const { return inRate_ == outRate_ || state_ != nullptr; }
    int inRate() const { return inRate_; }

    // Converts all of in and appends the result to out.
    void process(std::span<const int16_t> in, std::vector<int16_t>& out);
    void process(std::span<const float> in, std::vector<float>& out);

    // Drops the filter's initial delay so that the output lines up with the
    // input; call before the first process().
    void skipDelay();
    // Input samples still inside the filter: feed this many zeros at the end
    // to get the whole signal out.
    int delay() const;

private:
    struct Free {
        void operator()(SpeexResamplerState_* state) const;
    };

    int inRate_;
    int outRate_;
    std::unique_ptr<SpeexResamplerState_, Free> state_;
};

}  // namespace tavox::audio
