// iLBC, the Internet Low Bitrate Codec (RFC 3951): 8 kHz speech in frames
// of 20 ms (160 samples, 38 bytes) or 30 ms (240 samples, 50 bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "media/ilbc/ilbc_common.h"
#include "media/ilbc/ilbc_enhancer.h"

namespace tavox::media::ilbc {

// Samples and bytes of one frame in a mode.
int frameSamples(Mode mode);
int frameBytes(Mode mode);

class Decoder {
public:
    explicit Decoder(Mode mode);

    // Decodes one frame. Nothing, with the state untouched, when the payload
    // is not exactly one frame long or its bits are not a valid frame: the
    // caller then conceals.
    std::optional<std::vector<int16_t>> decode(std::span<const uint8_t> payload);

    // One frame standing in for a lost one.
    std::vector<int16_t> conceal();

private:
    void conceal(float* residual, float* lpc);
    void rememberGoodFrame(const float* residual, const float* lastLpc);
    void decodeResidual(const FrameParams& params, const float* lpc, float* residual) const;
    std::vector<int16_t> synthesise(float* residual, const float* lpc, bool concealed);

    const ModeConfig& config_;
    float synthesisState_[kOrder] = {};
    float previousLsf_[kOrder];
    float previousLpc_[kCoefs * kMaxSubBlocks] = {};  // the last frame's filters
    float highPassState_[4] = {};
    EnhancerState enhancer_;
    int lastLag_ = 20;
    bool previousConcealed_ = false;
    // Concealment
    float concealLpc_[kCoefs] = {1.0f};
    float concealResidual_[kMaxBlock] = {};
    int concealLag_ = 120;
    float concealPeriodicity_ = 0.0f;
    int lostInRow_ = 0;
    bool lastWasLost_ = false;
    uint32_t noiseSeed_ = 777;
};

class Encoder {
public:
    explicit Encoder(Mode mode);

    // Encodes one frame of frameSamples(mode) samples into frameBytes(mode)
    // bytes; fewer samples are padded with silence, more are not read.
    std::vector<uint8_t> encode(std::span<const int16_t> pcm);

private:
    void interpolateFilters(const float* lsf, const float* quantised, float* lpc, float* weightLpc);
    void encodeResidual(const float* residual, const float* lpc, const float* weightLpc,
                        FrameParams& params) const;

    const ModeConfig& config_;
    float highPassState_[4] = {};
    float analysisState_[kOrder] = {};
    float previousLsf_[kOrder];
    float previousQuantisedLsf_[kOrder];
    float lpcBuffer_[kLpcBuffer] = {};
};

}  // namespace tavox::media::ilbc
