// Brings a sound to the rate and channels an output takes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sound/soundsource.h"

struct SpeexResamplerState_;

namespace pelora::sound {

class FormatConverter {
public:
    FormatConverter(AudioFormat from, AudioFormat to);
    ~FormatConverter();
    FormatConverter(const FormatConverter&) = delete;
    FormatConverter& operator=(const FormatConverter&) = delete;

    // False for a format of no rate or no channels, or rates the resampler
    // refuses.
    bool valid() const { return valid_; }

    // Converts whole frames and appends them to out.
    void process(std::span<const int16_t> in, std::vector<int16_t>& out);
    // Appends what the resampler still holds. In all, out then has the
    // input's frames × the output rate / the input rate, rounded.
    void finish(std::vector<int16_t>& out);

private:
    struct Free {
        void operator()(SpeexResamplerState_* state) const;
    };

    void resample(std::span<const int16_t> in, std::vector<int16_t>& out);

    AudioFormat from_;
    AudioFormat to_;
    bool valid_ = false;
    std::unique_ptr<SpeexResamplerState_, Free> resampler_;
    std::vector<int16_t> mapped_;
    uint64_t framesIn_ = 0;
    uint64_t framesOut_ = 0;
};

}  // namespace pelora::sound
