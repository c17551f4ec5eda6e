// Pitch-synchronous enhancement of the decoded excitation (RFC 3951 4.6).
//
// For each 80-sample block, pitch cycles that match it are located in the
// past and future of the excitation buffer at quarter-sample resolution;
// their weighted sum, scaled to the block's energy, replaces the block as far
// as the allowed correction energy lets it.
#include "media/ilbc/ilbc_enhancer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/ilbc/ilbc_tables.h"

namespace tavox::media::ilbc {
namespace {

constexpr int kHalfBlock = kEnhBlock / 2;
constexpr int kNeighbours = 3;  // pitch cycles taken on each side
constexpr int kCycles = 2 * kNeighbours + 1;
constexpr int kSlop = 2;  // search around each predicted cycle start
constexpr int kOverhang = 2;
constexpr int kUpsampling = 4;
constexpr int kUpsampleHalf = 3;  // interpolation filters have 7 taps
constexpr int kUpsampleTaps = 2 * kUpsampleHalf + 1;
constexpr int kSegment = kEnhBlock + 2 * kUpsampleHalf;
constexpr int kMaxCorrelations = 2 * kSlop + 1;
constexpr float kMaxCorrectionShare = 0.05f;  // of the block's energy
constexpr float kMinSmoothDenominator = 0.0001f;
constexpr int kNewBlocks = kMaxBlock / kEnhBlock;  // blocks of a 30 ms frame
constexpr int kOlderBlocks = kEnhBlocks - kNewBlocks;
constexpr float kBlockCentres[kEnhBlocks] = {40, 120, 200, 280, 360, 440, 520, 600};
// Pitch estimation on a half-rate copy.
constexpr int kDownsampleTaps = 7;
constexpr int kDownsampleDelay = 3;
constexpr int kPitchHistory = 120;  // samples before the analysed blocks
constexpr int kMinHalfLag = 10;
constexpr int kMaxHalfLag = 60;  // exclusive
// After a concealed frame the concealed look-ahead is mixed with a
// prediction from the new frame, at most this much louder than it was.
constexpr float kMaxPredictionGain = 2.0f;
constexpr int kPredictionFade = 10;

int nearestIndex(const float* values, float target, int count) {
    int best = 0;
    float bestError = (values[0] - target) * (values[0] - target);
    for (int i = 1; i < count; ++i) {
        const float error = (values[i] - target) * (values[i] - target);
        if (error < bestError) {
            bestError = error;
            best = i;
        }
    }
    return best;
}

// Quarter-sample interpolation of a short sequence, zeros outside it:
// out[4 i + phase] for i in [0, length).
void upsample(const float* in, int length, float* out) {
    int half = kUpsampleHalf;
    int offset = 0;
    if (kUpsampleTaps > length) {  // shorten the filters to fit
        half = length / 2;
        offset = kUpsampleHalf - half;
    }
    const int taps = 2 * half + 1;
    auto at = [&](int i) { return i >= 0 && i < length ? in[i] : 0.0f; };
    // Output i uses inputs i - half + ... ; the filter's centre is 'half'.
    for (int i = 0; i < length; ++i) {
        const int newest = i + half;
        for (int phase = 0; phase < kUpsampling; ++phase) {
            const float* filter = kUpsamplePolyphase + phase * kUpsampleTaps + offset;
            float v = 0.0f;
            for (int k = 0; k < taps; ++k) {
                v += at(newest - k) * filter[k];
            }
            out[i * kUpsampling + phase] = v;
        }
    }
}

// Finds, near estimate, the segment best matching the block at centre, at
// quarter-sample resolution; writes it to segment and its start to start.
void refine(const float* data, int centre, float estimate, float* segment, float* start) {
    const int rounded = static_cast<int>(estimate - 0.5f);
    const int first = std::max(rounded - kSlop, 0);
    int last = rounded + kSlop;
    if (last + kEnhBlock >= kEnhBuffer) {
        last = kEnhBuffer - kEnhBlock - 1;
    }
    const int count = std::clamp(last - first + 1, 1, kMaxCorrelations);
    float correlation[kMaxCorrelations];
    for (int i = 0; i < count; ++i) {
        correlation[i] = dot(data + first + i, data + centre, kEnhBlock);
    }
    float fine[kMaxCorrelations * kUpsampling];
    upsample(correlation, count, fine);
    int best = 0;
    for (int i = 1; i < kUpsampling * count; ++i) {
        if (fine[i] > fine[best]) {
            best = i;
        }
    }
    *start = static_cast<float>(first) + static_cast<float>(best) / kUpsampling + 1.0f;
    const int whole = (best + kUpsampling - 1) / kUpsampling;
    const int fraction = whole * kUpsampling - best;
    const int from = first + whole - kUpsampleHalf;
    float window[kSegment];
    for (int i = 0; i < kSegment; ++i) {
        const int at = from + i;
        window[i] = at >= 0 && at < kEnhBuffer ? data[at] : 0.0f;
    }
    const float* filter = kUpsamplePolyphase + kUpsampleTaps * fraction;
    for (int i = 0; i < kEnhBlock; ++i) {
        float v = 0.0f;
        for (int k = 0; k < kUpsampleTaps; ++k) {
            v += window[i + k] * filter[k];
        }
        segment[i] = v;
    }
}

// The block at centre and its aligned pitch cycles before and after it.
void gatherCycles(const EnhancerState& state, int centre, float* cycles) {
    const float* data = state.buffer;
    const float* period = state.period;
    float starts[kCycles];
    int lagBlock[kCycles];
    lagBlock[kNeighbours] =
        nearestIndex(kBlockCentres, 0.5f * (2 * centre + kEnhBlock - 1), kEnhBlocks);
    starts[kNeighbours] = static_cast<float>(centre);
    std::memcpy(cycles + kNeighbours * kEnhBlock, data + centre, kEnhBlock * sizeof(float));
    for (int q = kNeighbours - 1; q >= 0; --q) {
        const float lag = period[lagBlock[q + 1]];
        starts[q] = starts[q + 1] - lag;
        lagBlock[q] = nearestIndex(kBlockCentres, starts[q] + kHalfBlock - lag, kEnhBlocks);
        if (starts[q] - kOverhang >= 0) {
            refine(data, centre, starts[q], cycles + q * kEnhBlock, &starts[q]);
        } else {
            std::memset(cycles + q * kEnhBlock, 0, kEnhBlock * sizeof(float));
        }
    }
    float shifted[kEnhBlocks];
    for (int i = 0; i < kEnhBlocks; ++i) {
        shifted[i] = kBlockCentres[i] - period[i];
    }
    for (int q = kNeighbours + 1; q < kCycles; ++q) {
        lagBlock[q] = nearestIndex(shifted, starts[q - 1] + kHalfBlock, kEnhBlocks);
        starts[q] = starts[q - 1] + period[lagBlock[q]];
        if (starts[q] + kEnhBlock + kOverhang < kEnhBuffer) {
            refine(data, centre, starts[q], cycles + q * kEnhBlock, &starts[q]);
        } else {
            std::memset(cycles + q * kEnhBlock, 0, kEnhBlock * sizeof(float));
        }
    }
}

// Mixes the block with the weighted sum of its neighbours so that the
// change stays within kMaxCorrectionShare of the block's energy.
void smooth(const float* cycles, float* out) {
    float weight[kCycles];
    for (int i = 0; i < kCycles; ++i) {
        weight[i] = 0.5f * (1.0f - std::cos(2.0f * kPi * (i + 1) / (kCycles + 1)));
    }
    float surround[kEnhBlock];
    for (int i = 0; i < kEnhBlock; ++i) {
        surround[i] = cycles[i] * weight[0];
    }
    for (int k = 1; k < kCycles; ++k) {
        if (k == kNeighbours) {
            continue;
        }
        for (int i = 0; i < kEnhBlock; ++i) {
            surround[i] += cycles[k * kEnhBlock + i] * weight[k];
        }
    }
    const float* current = cycles + kNeighbours * kEnhBlock;
    float w00 = 0.0f, w10 = 0.0f, w11 = 0.0f;
    for (int i = 0; i < kEnhBlock; ++i) {
        w00 += current[i] * current[i];
        w11 += surround[i] * surround[i];
        w10 += surround[i] * current[i];
    }
    if (std::fabs(w11) < 1.0f) {
        w11 = 1.0f;
    }
    const float scale = std::sqrt(w00 / w11);
    float error = 0.0f;
    for (int i = 0; i < kEnhBlock; ++i) {
        out[i] = scale * surround[i];
        const float e = current[i] - out[i];
        error += e * e;
    }
    if (error <= kMaxCorrectionShare * w00) {
        return;
    }
    w00 = std::max(w00, 1.0f);
    const float denominator = (w11 * w00 - w10 * w10) / (w00 * w00);
    float a = 0.0f;
    float b = 1.0f;
    if (denominator > kMinSmoothDenominator) {
        constexpr float alpha = kMaxCorrectionShare;
        a = std::sqrt((alpha - alpha * alpha / 4) / denominator);
        b = -alpha / 2 - a * w10 / w00 + 1.0f;
    }
    for (int i = 0; i < kEnhBlock; ++i) {
        out[i] = a * surround[i] + b * current[i];
    }
}

// Low-pass and decimate by two; 'in' has kDownsampleTaps - 1 valid samples
// before it.
int halfRate(const float* in, int length, float* out) {
    int n = 0;
    for (int i = kDownsampleDelay; i < length; i += 2) {
        float v = 0.0f;
        for (int j = 0; j < kDownsampleTaps; ++j) {
            v += kDownsampleFilter[j] * in[i - j];
        }
        out[n++] = v;
    }
    // One more output with zeros in place of the samples not yet received.
    float v = 0.0f;
    for (int j = 0; j + 2 < kDownsampleTaps; ++j) {
        v += kDownsampleFilter[j + 2] * in[length - 1 - j];
    }
    out[n++] = v;
    return n;
}

// Re-conceals the look-ahead of a concealed frame from the new frame's
// start: the first cycle of the new excitation, predicted backwards, is
// cross-faded into the tail of the buffer.
int blendAfterConcealment(EnhancerState& state, const ModeConfig& config, const float* residual,
                          int newest) {
    const int length = config.mode == Mode::k30ms ? kEnhBlock : kHalfBlock;
    const int estimate = static_cast<int>(state.period[newest]);
    int lag = estimate - 1;
    float best = correlationScore(residual, residual + lag, length);
    for (int candidate = estimate; candidate <= estimate + 1; ++candidate) {
        const float score = correlationScore(residual, residual + candidate, length);
        if (score > best) {
            best = score;
            lag = candidate;
        }
    }
    state.period[newest - 1] = static_cast<float>(lag);

    float* tail = state.buffer + kEnhBuffer - config.blockLength;  // end of the old samples
    float prediction[kEnhBlock];
    const int fromNew = std::min(lag, length);
    for (int t = 0; t < fromNew; ++t) {
        prediction[length - 1 - t] = residual[lag - 1 - t];
    }
    for (int u = 0; u < length - lag; ++u) {
        prediction[length - 1 - fromNew - u] = tail[-1 - u];
    }
    float oldEnergy = 0.0f, newEnergy = 0.0f;
    for (int i = 0; i < length; ++i) {
        oldEnergy += tail[-1 - i] * tail[-1 - i];
        newEnergy += prediction[i] * prediction[i];
    }
    const float newLevel = std::sqrt(newEnergy / length);
    const float oldLevel = std::sqrt(oldEnergy / length);
    if (newLevel > kMaxPredictionGain * oldLevel && newLevel > 0.0f) {
        const float limit = kMaxPredictionGain * oldLevel / newLevel;
        for (int i = 0; i < length - kPredictionFade; ++i) {
            prediction[i] *= limit;
        }
        for (int i = length - kPredictionFade; i < length; ++i) {
            prediction[i] *= static_cast<float>(i - length + kPredictionFade) * (1.0f - limit) /
                                 kPredictionFade +
                             limit;
        }
    }
    for (int i = 0; i < length; ++i) {
        const float keep = static_cast<float>(i + 1) / static_cast<float>(length + 1);
        tail[-1 - i] = tail[-1 - i] * keep + (1.0f - keep) * prediction[length - 1 - i];
    }
    return lag;
}

}  // namespace

float correlationScore(const float* target, const float* regressor, int length) {
    const float cross = dot(target, regressor, length);
    return cross > 0.0f ? cross * cross / dot(regressor, regressor, length) : 0.0f;
}

void resetEnhancer(EnhancerState& state) {
    std::fill(std::begin(state.buffer), std::end(state.buffer), 0.0f);
    std::fill(std::begin(state.period), std::end(state.period), 40.0f);
}

int enhanceFrame(EnhancerState& state, const ModeConfig& config, const float* residual,
                 bool afterConcealment, float* out) {
    const int block = config.blockLength;
    std::memmove(state.buffer, state.buffer + block, (kEnhBuffer - block) * sizeof(float));
    std::memcpy(state.buffer + kEnhBuffer - block, residual, block * sizeof(float));

    // A 20 ms frame brings two blocks, a 30 ms frame three.
    const int skip = config.mode == Mode::k20ms ? 1 : 0;
    const int newBlocks = kNewBlocks - skip;
    std::memmove(state.period, state.period + newBlocks, (kEnhBlocks - newBlocks) * sizeof(float));

    const int analysed = (kOlderBlocks + skip) * kEnhBlock - kPitchHistory;
    const int analysedLength = kNewBlocks * kEnhBlock + kPitchHistory - skip * kEnhBlock;
    float half[(kNewBlocks * kEnhBlock + kPitchHistory) / 2 + 1];
    halfRate(state.buffer + analysed, analysedLength, half);
    int lag = 0;
    for (int b = 0; b < newBlocks; ++b) {
        const float* target = half + kPitchHistory / 2 + b * kHalfBlock;
        lag = kMinHalfLag;
        float best = correlationScore(target, target - lag, kHalfBlock);
        for (int candidate = kMinHalfLag + 1; candidate < kMaxHalfLag; ++candidate) {
            const float score = correlationScore(target, target - candidate, kHalfBlock);
            if (score > best) {
                best = score;
                lag = candidate;
            }
        }
        state.period[b + kOlderBlocks + skip] = static_cast<float>(2 * lag);
    }

    if (afterConcealment) {
        lag = blendAfterConcealment(state, config, residual, kOlderBlocks + skip);
    }

    float cycles[kCycles * kEnhBlock];
    const int firstCentre = config.mode == Mode::k20ms ? (kOlderBlocks * kEnhBlock + kHalfBlock)
                                                       : (kOlderBlocks - 1) * kEnhBlock;
    for (int b = 0; b < newBlocks; ++b) {
        gatherCycles(state, firstCentre + b * kEnhBlock, cycles);
        smooth(cycles, out + b * kEnhBlock);
    }
    return 2 * lag;
}

}  // namespace tavox::media::ilbc
