// The iLBC decoder's enhancer (RFC 3951 section 4.6): smooths the decoded
// excitation towards its neighbouring pitch cycles, which costs a delay of
// 80 samples (30 ms frames) or 40 samples (20 ms frames).
#pragma once

#include "media/ilbc/ilbc_common.h"

namespace tavox::media::ilbc {

constexpr int kEnhBlock = 80;  // enhancement works on 80-sample blocks
constexpr int kEnhBlocks = 8;  // blocks of history and look-ahead kept
constexpr int kEnhBuffer = kEnhBlocks * kEnhBlock;

struct EnhancerState {
    float buffer[kEnhBuffer];
    float period[kEnhBlocks];  // pitch period estimate per block
};

void resetEnhancer(EnhancerState& state);

// Takes one frame of excitation, writes one frame of enhanced excitation
// (delayed) to out, and returns the pitch lag concealment should use.
int enhanceFrame(EnhancerState& state, const ModeConfig& config, const float* residual,
                 bool afterConcealment, float* out);

// Normalised cross-correlation used by the pitch searches: c^2 / energy of
// the regressor when the correlation c is positive, else 0.
float correlationScore(const float* target, const float* regressor, int length);

}  // namespace tavox::media::ilbc
