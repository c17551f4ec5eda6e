// iLBC decoder (RFC 3951 section 4): rebuilds the excitation from the start
// state outwards, enhances it, runs it through the LPC synthesis filters and
// the output high-pass; conceals lost frames from the last good one.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/ilbc/ilbc.h"
#include "media/ilbc/ilbc_tables.h"

namespace tavox::media::ilbc {
namespace {

// Starting value of lastLag_, the lag around which the first concealment searches; each
// synthesised frame replaces it with the enhancer's estimate.
constexpr int kFirstLag = 20;
constexpr int kFirstConcealLag = 120;
constexpr uint32_t kFirstSeed = 777;
// Concealment
constexpr int kLagSearchBelow = 3;
// Together with kLagSearchBelow this gives seven candidate lags, lastLag_ - 3 to lastLag_ + 3.
constexpr int kLagSearchAbove = 3;
// Number of most recent samples compared with their lagged copy; matchPitch shrinks it when the
// lag leaves fewer.
constexpr int kCorrelationSpan = 60;
// Once more than this many samples are lost in a row the concealment is
// attenuated; each frame also fades within itself, so that a long loss
// sinks to a low noise.
constexpr int kLongLoss = 320;
// A constant factor, not a running one: each later lost frame copies from the already attenuated
// residual in concealResidual_, so the attenuation compounds from frame to frame. With 20 ms
// frames it starts at the third loss (3 * 160 = 480 > 320); with 30 ms frames it starts at the
// second (480).
constexpr float kLongLossGain = 0.9f;
constexpr int kInFrameFadeStep = 80;
// Indexed by sample / 80, capped at 2: samples 0-79 keep 1.0, 80-159 get 0.95, 160-239 get 0.9.
constexpr float kInFrameFade[] = {1.0f, 0.95f, 0.9f};
// Compared with the square root of the periodicity; between the two limits the pitch share rises
// linearly, e.g. 0.55 gives (0.55 - 0.4) / 0.3 = 0.5.
constexpr float kFullPitch = 0.7f;  // periodicity above which the pitch repeats alone
constexpr float kNoPitch = 0.4f;    // below: noise alone
// E.g. a lag of 50 is repeated at 100 samples.
constexpr int kShortLag = 80;       // shorter lags repeat two cycles
// Noise is copied from a random 50 to 119 samples back.
constexpr int kNoiseLagMin = 50;
constexpr int kNoiseLagSpan = 70;
// RMS of the mixed concealed frame.
constexpr float kQuietLevel = 30.0f;  // below: concealment uses noise alone
// Linear congruential generator; the mask keeps the state to 31 bits.
constexpr uint32_t kNoiseMultiplier = 69069;
constexpr uint32_t kNoiseMask = 0x7fffffff;

// NaN becomes 0; other values are clamped to the 16-bit range and then truncated toward zero.
int16_t toSample(float v) {
    if (std::isnan(v)) {
        return 0;
    }
    return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

// Pitch prediction of the end of buf at a lag: squared correlation over
// energy, gain, and normalised correlation.
struct PitchMatch {
    // cross squared over the lagged energy: the energy explained by the best scaled copy at this
    // lag, used to rank lags.
    float score = 0.0f;
    // |cross| / sqrt(lagged * recent); by Cauchy-Schwarz it lies between 0 and 1 when both
    // energies are nonzero.
    float periodicity = 0.0f;
};

// With length 160 and lag 120 the span drops from 60 to 40, comparing samples 120-159 with samples
// 0-39.
PitchMatch matchPitch(const float* buf, int length, int lag) {
    int span = kCorrelationSpan;
    if (length - span - lag < 0) {
        span = length - lag;
    }
    float cross = 0.0f, lagged = 0.0f, recent = 0.0f;
    for (int i = 0; i < span; ++i) {
        const float now = buf[length - span + i];
        const float then = buf[length - span + i - lag];
        cross += now * then;
        lagged += then * then;
        recent += now * now;
    }
    // A silent lagged segment scores zero, so it never beats an earlier candidate.
    if (lagged <= 0.0f) {
        return {};
    }
    return {cross * cross / lagged, std::fabs(cross) / (std::sqrt(lagged) * std::sqrt(recent))};
}

}  // namespace

int frameSamples(Mode mode) {
    return modeConfig(mode).blockLength;
}
int frameBytes(Mode mode) {
    return modeConfig(mode).bytes;
}

// previousLsf_ starts at the codebook mean so that the first frame's interpolation has something
// to start from; the leading 1 in each of the six previous filters is needed because the first
// frame's delayed sub-blocks are synthesised with them.
Decoder::Decoder(Mode mode) : config_(modeConfig(mode)) {
    std::memcpy(previousLsf_, kLsfMean, sizeof(previousLsf_));
    for (int i = 0; i < kMaxSubBlocks; ++i) {
        previousLpc_[i * kCoefs] = 1.0f;
    }
    resetEnhancer(enhancer_);
    lastLag_ = kFirstLag;
    concealLag_ = kFirstConcealLag;
    noiseSeed_ = kFirstSeed;
}

std::optional<std::vector<int16_t>> Decoder::decode(std::span<const uint8_t> payload) {
    FrameParams params;
    if (!unpackFrame(config_, payload, params)) {
        return std::nullopt;
    }
    // The start state must lie inside the frame; the last bit set marks a
    // frame the sender wants concealed.
    if (params.startBlock < 1 || params.startBlock > config_.subBlocks - 1 ||
        params.emptyFlag != 0) {
        // The 80-sample start state spans sub-blocks startBlock and startBlock + 1, so the limit
        // is 1 to 3 for 20 ms and 1 to 5 for 30 ms.
        return std::nullopt;
    }
    // Only the first coded sub-block's stage 2 and 3 indices are expanded here; all other indices
    // reach buildVector as sent, which clamps them to the codebook size.
    for (int stage = 1; stage < kStages; ++stage) {
        params.cbIndex[0][stage] = expandCbIndex(params.cbIndex[0][stage]);
    }

    float lsf[kOrder * kMaxLsfSets];
    for (int set = 0; set < config_.lsfSets; ++set) {
        lsfFromIndices(params.lsf.data() + set * kLsfSplits, lsf + set * kOrder);
    }
    stabiliseLsf(lsf, config_.lsfSets);

    // One filter per sub-block, interpolated between the previous frame's
    // last LSFs and this frame's.
    float lpc[kCoefs * kMaxSubBlocks];
    float mixed[kOrder];
    const float* last = lsf + (config_.lsfSets - 1) * kOrder;
    for (int sub = 0; sub < config_.subBlocks; ++sub) {
        // For 30 ms frames sub-block 0 blends the previous frame's LSFs into the first set, and
        // sub-blocks 1-5 blend the first set into the second. For 20 ms frames every sub-block
        // blends the previous LSFs into the single set.
        if (config_.mode == Mode::k30ms) {
            if (sub == 0) {
                interpolateLsf(previousLsf_, lsf, kLsfWeights30[0], mixed);
            } else {
                interpolateLsf(lsf, last, kLsfWeights30[sub], mixed);
            }
        } else {
            interpolateLsf(previousLsf_, lsf, kLsfWeights20[sub], mixed);
        }
        lsfToLpc(mixed, lpc + sub * kCoefs);
    }
    // Must follow the loop, because sub-block 0 still reads the old value.
    std::memcpy(previousLsf_, last, sizeof(previousLsf_));

    float residual[kMaxBlock];
    decodeResidual(params, lpc, residual);
    // Stores the residual before the enhancer sees it, and the last sub-block's filter, for use by
    // conceal.
    rememberGoodFrame(residual, lpc + (config_.subBlocks - 1) * kCoefs);
    return synthesise(residual, lpc, false);
}

// Order matters: the scalar start state comes first, then the rest of the 80 state samples, then
// the sub-blocks after the state, then those before it. The backward pass takes its memory from
// the later samples, and the shared counter coded consumes cbIndex rows in that same order.
void Decoder::decodeResidual(const FrameParams& params, const float* lpc, float* residual) const {
    const int start = params.startBlock;
    const int shortState = config_.shortState;
    const int rest = kStateLength - shortState;  // start state part from the codebook
    // E.g. with shortState 58, rest is 22; for startBlock 2 and stateFirst 0, the scalar part
    // starts at 40 + 22 = 62 and the codebook part fills 40-61.
    const int statePos = (start - 1) * kSubLength + (params.stateFirst ? 0 : rest);

    decodeStartState(params.scaleIndex, params.state.data(), lpc + (start - 1) * kCoefs, shortState,
                     residual + statePos);

    float memory[kCbMemory];
    float reversed[kMaxBlock];
    if (params.stateFirst) {
        // The rest follows the scalar part: predict it forwards.
        std::fill(memory, memory + kCbMemory - shortState, 0.0f);
        std::memcpy(memory + kCbMemory - shortState, residual + statePos,
                    shortState * sizeof(float));
        // Only the last 85 memory samples are searched: zeros followed by the scalar part.
        buildVector(memory + kCbMemory - kStartCbMemory, kStartCbMemory, rest,
                    params.extraIndex.data(), params.extraGain.data(),
                    residual + statePos + shortState);
    } else {
        // The rest precedes it: predict backwards in reversed time.
        std::fill(memory, memory + kCbMemory - shortState, 0.0f);
        // The scalar part is stored reversed, so the vector built next continues it backwards in
        // time.
        for (int k = 0; k < shortState; ++k) {
            memory[kCbMemory - 1 - k] = residual[statePos + k];
        }
        buildVector(memory + kCbMemory - kStartCbMemory, kStartCbMemory, rest,
                    params.extraIndex.data(), params.extraGain.data(), reversed);
        for (int k = 0; k < rest; ++k) {
            // reversed[0] is the sample just before the scalar part.
            residual[statePos - 1 - k] = reversed[k];
        }
    }

    int coded = 0;  // codebook-coded sub-blocks so far
    // E.g. 30 ms with startBlock 2: 6 - 2 - 1 = 3 sub-blocks follow the state.
    const int after = config_.subBlocks - start - 1;
    if (after > 0) {
        std::fill(memory, memory + kCbMemory - kStateLength, 0.0f);
        std::memcpy(memory + kCbMemory - kStateLength, residual + (start - 1) * kSubLength,
                    kStateLength * sizeof(float));
        for (int sub = 0; sub < after; ++sub, ++coded) {
            float* target = residual + (start + 1 + sub) * kSubLength;
            buildVector(memory, kCbMemory, kSubLength, params.cbIndex[coded].data(),
                        params.cbGain[coded].data(), target);
            // Slides the 147-sample window so that each new vector becomes the most recent memory
            // for the next.
            std::memmove(memory, memory + kSubLength, (kCbMemory - kSubLength) * sizeof(float));
            std::memcpy(memory + kCbMemory - kSubLength, target, kSubLength * sizeof(float));
        }
    }
    const int before = start - 1;
    if (before > 0) {
        // Samples from the state's start to the frame's end, which are all decoded by now; e.g. 30
        // ms with startBlock 3 gives 160, capped to 147.
        const int known = std::min(kSubLength * (config_.subBlocks + 1 - start), kCbMemory);
        std::fill(memory, memory + kCbMemory - known, 0.0f);
        for (int k = 0; k < known; ++k) {
            memory[kCbMemory - 1 - k] = residual[(start - 1) * kSubLength + k];
        }
        for (int sub = 0; sub < before; ++sub, ++coded) {
            float* target = reversed + sub * kSubLength;
            buildVector(memory, kCbMemory, kSubLength, params.cbIndex[coded].data(),
                        params.cbGain[coded].data(), target);
            std::memmove(memory, memory + kSubLength, (kCbMemory - kSubLength) * sizeof(float));
            std::memcpy(memory + kCbMemory - kSubLength, target, kSubLength * sizeof(float));
        }
        // Undoes the reversal; reversed[0] lands at 40 * before - 1, just before the state.
        for (int i = 0; i < kSubLength * before; ++i) {
            residual[kSubLength * before - 1 - i] = reversed[i];
        }
    }
}

void Decoder::rememberGoodFrame(const float* residual, const float* lastLpc) {
    std::memcpy(concealResidual_, residual, config_.blockLength * sizeof(float));
    std::memcpy(concealLpc_, lastLpc, sizeof(concealLpc_));
    lostInRow_ = 0;
    // Clears the loss run, so the next loss searches the pitch afresh.
    lastWasLost_ = false;
}

std::vector<int16_t> Decoder::conceal() {
    float residual[kMaxBlock];
    float lpc[kCoefs * kMaxSubBlocks];
    conceal(residual, lpc);
    return synthesise(residual, lpc, true);
}

void Decoder::conceal(float* residual, float* lpc) {
    const int block = config_.blockLength;
    ++lostInRow_;
    int lag = kFirstLag;
    float periodicity = 0.0f;
    // Only the first frame of a loss searches; later ones reuse the stored lag and periodicity.
    if (!lastWasLost_) {
        // Look for the pitch near the enhancer's last estimate. Lags stay
        // within the remembered frame.
        PitchMatch best;
        for (int candidate = lastLag_ - kLagSearchBelow; candidate <= lastLag_ + kLagSearchAbove;
             ++candidate) {
            const int clamped = std::clamp(candidate, 1, block);
            const PitchMatch match = matchPitch(concealResidual_, block, clamped);
            // The first candidate is always taken, so best starts from a real match; later ones
            // need a strictly higher score, so ties keep the shorter lag.
            if (candidate == lastLag_ - kLagSearchBelow || match.score > best.score) {
                best = match;
                lag = clamped;
            }
        }
        periodicity = best.periodicity;
    } else {
        lag = concealLag_;
        periodicity = concealPeriodicity_;
    }

    const float gain = lostInRow_ * block > kLongLoss ? kLongLossGain : 1.0f;

    const float level = std::sqrt(periodicity);
    float pitchShare = 0.0f;
    if (level > kFullPitch) {
        pitchShare = 1.0f;
    } else if (level > kNoPitch) {
        pitchShare = (level - kNoPitch) / (kFullPitch - kNoPitch);
    }
    // Since the lag is at most block and only lags below 80 are doubled, pick never reaches before
    // the remembered frame.
    const int repeatLag = lag < kShortLag ? 2 * lag : lag;

    float noise[kMaxBlock];
    float energy = 0.0f;
    for (int i = 0; i < block; ++i) {
        noiseSeed_ = (noiseSeed_ * kNoiseMultiplier + 1) & kNoiseMask;
        const int noiseLag = kNoiseLagMin + static_cast<int>(noiseSeed_ % kNoiseLagSpan);
        int pick = i - noiseLag;
        // Reads the remembered frame until i passes the lag, then the samples already made in this
        // frame.
        noise[i] = pick < 0 ? concealResidual_[block + pick] : noise[pick];
        pick = i - repeatLag;
        residual[i] = pick < 0 ? concealResidual_[block + pick] : residual[pick];
        // Later parts of the frame fade a little.
        const float fade = kInFrameFade[std::min(i / kInFrameFadeStep, 2)];
        residual[i] = fade * gain * (pitchShare * residual[i] + (1.0f - pitchShare) * noise[i]);
        energy += residual[i] * residual[i];
    }
    if (std::sqrt(energy / block) < kQuietLevel) {
        // The replacement noise is unscaled: neither gain nor fade applies.
        std::memcpy(residual, noise, block * sizeof(float));
    }
    for (int sub = 0; sub < config_.subBlocks; ++sub) {
        std::memcpy(lpc + sub * kCoefs, concealLpc_, sizeof(concealLpc_));
    }
    concealLag_ = lag;
    concealPeriodicity_ = periodicity;
    lastWasLost_ = true;
    // The next lost frame continues from this output, not from the last good frame.
    std::memcpy(concealResidual_, residual, block * sizeof(float));
}

std::vector<int16_t> Decoder::synthesise(float* residual, const float* lpc, bool concealed) {
    float signal[kMaxBlock];
    // The returned lag seeds the next concealment's pitch search.
    lastLag_ = enhanceFrame(enhancer_, config_, residual, previousConcealed_, signal);
    // The enhancer delays by 80 or 40 samples, so the first of them still
    // belong to the previous frame's filters.
    const int delayed = config_.mode == Mode::k30ms ? 2 : 1;
    for (int sub = 0; sub < config_.subBlocks; ++sub) {
        // E.g. for 30 ms, sub-blocks 0 and 1 use the previous frame's filters 4 and 5, and
        // sub-block 2 uses this frame's filter 0.
        const float* a = sub < delayed ? previousLpc_ + (sub + config_.subBlocks - delayed) * kCoefs
                                       : lpc + (sub - delayed) * kCoefs;
        ilbc::synthesise(signal + sub * kSubLength, kSubLength, a, synthesisState_);
    }
    highPass(signal, config_.blockLength, kHighPassOutZero, kHighPassOutPole, highPassState_);
    // Copied only after the loop, which still reads the old filters.
    std::memcpy(previousLpc_, lpc, config_.subBlocks * kCoefs * sizeof(float));
    previousConcealed_ = concealed;
    std::vector<int16_t> out(config_.blockLength);
    for (int i = 0; i < config_.blockLength; ++i) {
        out[i] = toSample(signal[i]);
    }
    return out;
}

}  // namespace tavox::media::ilbc
