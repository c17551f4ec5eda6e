// Signal processing shared by the iLBC encoder and decoder: LSF to LPC,
// the LPC filters, and the rebuilding of excitation from codebook indices.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/ilbc/ilbc_common.h"
#include "media/ilbc/ilbc_tables.h"

namespace tavox::media::ilbc {
namespace {

constexpr int kHalfOrder = kOrder / 2;
// Limits that keep dequantised LSFs usable (radians).
constexpr float kLsfMinGap = 0.039f;  // about 50 Hz
constexpr float kLsfNudge = 0.0195f;
constexpr float kLsfHighest = 3.14f;
constexpr float kLsfLowest = 0.01f;
constexpr int kLsfCheckPasses = 2;
// LSF to LPC works in fractions of the sampling rate.
constexpr float kLowestFraction = 0.022f;
constexpr float kHighestFraction = 0.499f;
// Start state: maxima are coded as log10 of 4.5 times the value.
constexpr float kStateScale = 4.5f;
constexpr float kMinGainScale = 0.1f;
constexpr int kInterpolatedSamples = 5;  // cross-fade of the short-lag vectors

// Multiplies poly (degree 'degree') by 1 - 2c z^-1 + z^-2.
void multiplyPair(double* poly, int degree, double c) {
    for (int i = degree + 2; i >= 0; --i) {
        double v = i <= degree ? poly[i] : 0.0;
        if (i >= 1 && i - 1 <= degree) {
            v -= 2.0 * c * poly[i - 1];
        }
        if (i >= 2 && i - 2 <= degree) {
            v += poly[i - 2];
        }
        poly[i] = v;
    }
}

}  // namespace

void lsfToLpc(const float* lsf, float* a) {
    float freq[kOrder];
    for (int i = 0; i < kOrder; ++i) {
        freq[i] = lsf[i] / (2.0f * kPi);
    }
    // A vector reaching 0 or half the rate cannot be turned into a filter:
    // spread it evenly between safe ends instead.
    if (freq[0] <= 0.0f || freq[kOrder - 1] >= 0.5f) {
        if (freq[0] <= 0.0f) {
            freq[0] = kLowestFraction;
        }
        if (freq[kOrder - 1] >= 0.5f) {
            freq[kOrder - 1] = kHighestFraction;
        }
        const float step = (freq[kOrder - 1] - freq[0]) / static_cast<float>(kOrder - 1);
        for (int i = 1; i < kOrder; ++i) {
            freq[i] = freq[i - 1] + step;
        }
    }
    // A(z) = (P(z) + Q(z)) / 2, where P holds the even-numbered and Q the
    // odd-numbered frequencies as conjugate root pairs, P with a root at
    // z = -1 and Q one at z = 1.
    double p[kOrder + 2] = {1.0};
    double q[kOrder + 2] = {1.0};
    for (int k = 0; k < kHalfOrder; ++k) {
        multiplyPair(p, 2 * k, std::cos(2.0 * kPi * freq[2 * k]));
        multiplyPair(q, 2 * k, std::cos(2.0 * kPi * freq[2 * k + 1]));
    }
    a[0] = 1.0f;
    for (int i = 1; i <= kOrder; ++i) {
        const double pi = p[i] + p[i - 1];  // times (1 + z^-1)
        const double qi = q[i] - q[i - 1];  // times (1 - z^-1)
        a[i] = static_cast<float>(0.5 * (pi + qi));
    }
}

void stabiliseLsf(float* lsf, int sets) {
    for (int pass = 0; pass < kLsfCheckPasses; ++pass) {
        for (int set = 0; set < sets; ++set) {
            float* v = lsf + set * kOrder;
            for (int k = 0; k + 1 < kOrder; ++k) {
                if (v[k + 1] - v[k] < kLsfMinGap) {
                    if (v[k + 1] < v[k]) {
                        v[k + 1] = v[k] + kLsfNudge;
                        v[k] = v[k + 1] - kLsfNudge;
                    } else {
                        v[k] -= kLsfNudge;
                        v[k + 1] += kLsfNudge;
                    }
                }
                v[k] = std::clamp(v[k], kLsfLowest, kLsfHighest);
            }
        }
    }
}

void interpolateLsf(const float* from, const float* to, float weightFrom, float* out) {
    const float weightTo = 1.0f - weightFrom;
    for (int i = 0; i < kOrder; ++i) {
        out[i] = weightFrom * from[i] + weightTo * to[i];
    }
}

void expandBandwidth(const float* in, float factor, float* out) {
    float chirp = factor;
    out[0] = in[0];
    for (int i = 1; i < kCoefs; ++i) {
        out[i] = chirp * in[i];
        chirp *= factor;
    }
}

void lsfFromIndices(const int* indices, float* lsf) {
    int offset = 0;
    int at = 0;
    for (int split = 0; split < kLsfSplits; ++split) {
        const int dim = kLsfSplitDim[split];
        const int index = std::clamp(indices[split], 0, kLsfSplitSize[split] - 1);
        for (int j = 0; j < dim; ++j) {
            lsf[at + j] = kLsfCodebook[offset + index * dim + j];
        }
        at += dim;
        offset += kLsfSplitSize[split] * dim;
    }
}

void synthesise(float* signal, int length, const float* a, float* state) {
    // Past outputs and the new ones in one run, so that the taps need no
    // test for where the history ends.
    float history[kOrder + kMaxBlock];
    float* y = history + kOrder;
    std::memcpy(history, state, kOrder * sizeof(float));
    for (int n = 0; n < length; ++n) {
        float v = signal[n];
        for (int k = 1; k <= kOrder; ++k) {
            v -= a[k] * y[n - k];
        }
        y[n] = v;
        signal[n] = v;
    }
    std::memcpy(state, y + length - kOrder, kOrder * sizeof(float));
}

void analyse(float* signal, int length, const float* a, float* state) {
    float history[kOrder + kMaxBlock];
    std::memcpy(history, state, kOrder * sizeof(float));
    std::memcpy(history + kOrder, signal, length * sizeof(float));
    for (int n = 0; n < length; ++n) {
        float v = 0.0f;
        for (int k = 0; k <= kOrder; ++k) {
            v += a[k] * history[kOrder + n - k];
        }
        signal[n] = v;
    }
    std::memcpy(state, history + length, kOrder * sizeof(float));
}

void highPass(float* signal, int length, const float* zero, const float* pole, float* state) {
    // state: x[n-1], x[n-2], y[n-1], y[n-2]
    for (int n = 0; n < length; ++n) {
        const float x = signal[n];
        float y = zero[0] * x + zero[1] * state[0] + zero[2] * state[1];
        y -= pole[1] * state[2];
        y -= pole[2] * state[3];
        state[1] = state[0];
        state[0] = x;
        state[3] = state[2];
        state[2] = y;
        signal[n] = y;
    }
}

float dequantiseGain(int index, float previous, int levels) {
    const float scale = std::max(std::fabs(previous), kMinGainScale);
    switch (levels) {
        case 8:
            return scale * kGainLevels3[index & 7];
        case 16:
            return scale * kGainLevels4[index & 15];
        default:
            return scale * kGainLevels5[index & 31];
    }
}

void expandMemory(const float* memory, int length, float* filtered) {
    // A centred 8-tap filter: taps reach 3 samples back and 4 ahead, with
    // zeros outside the memory.
    constexpr int kBack = kCbFilterLength / 2 - 1;
    constexpr int kAhead = kCbFilterLength - 1 - kBack;
    float padded[kBack + kCbMemory + kAhead] = {};
    std::memcpy(padded + kBack, memory, length * sizeof(float));
    float taps[kCbFilterLength];
    for (int j = 0; j < kCbFilterLength; ++j) {
        taps[j] = kCodebookFilter[kCbFilterLength - 1 - j];
    }
    for (int p = 0; p < length; ++p) {
        const float* x = padded + p;
        float v = 0.0f;
        for (int j = 0; j < kCbFilterLength; ++j) {
            v += x[j] * taps[j];
        }
        filtered[p] = v;
    }
}

int codebookSize(int memoryLength, int vectorLength) {
    int base = memoryLength - vectorLength + 1;
    if (vectorLength == kSubLength) {
        base += vectorLength / 2;
    }
    return 2 * base;
}

void codebookVector(const float* memory, const float* filtered, int memoryLength, int vectorLength,
                    int index, float* out) {
    const int half = codebookSize(memoryLength, vectorLength) / 2;
    const float* source = index < half ? memory : filtered;
    const int within = index < half ? index : index - half;
    const int plain = memoryLength - vectorLength + 1;
    if (within < plain) {
        // The memory segment one lag back.
        std::memcpy(out, source + memoryLength - (within + vectorLength),
                    vectorLength * sizeof(float));
        return;
    }
    // Lags shorter than the vector: the last lag/2 samples repeat, with a
    // short cross-fade where the repetition starts.
    const int lag = std::min(2 * (within - plain) + vectorLength, memoryLength);
    const int high = lag / 2;
    const int low = high - kInterpolatedSamples;
    const float* recent = source + memoryLength - high;
    const float* older = source + memoryLength - lag;
    for (int j = 0; j < low; ++j) {
        out[j] = recent[j];
    }
    float alpha = 0.0f;
    for (int j = low; j < high; ++j) {
        out[j] = (1.0f - alpha) * recent[j] + alpha * older[j];
        alpha += 0.2f;
    }
    for (int j = high; j < vectorLength; ++j) {
        out[j] = older[j];
    }
}

void buildVector(const float* memory, int memoryLength, int vectorLength, const int* indices,
                 const int* gainIndices, float* out) {
    float gains[kStages];
    gains[0] = dequantiseGain(gainIndices[0], 1.0f, kStageGainLevels[0]);
    gains[1] = dequantiseGain(gainIndices[1], gains[0], kStageGainLevels[1]);
    gains[2] = dequantiseGain(gainIndices[2], gains[1], kStageGainLevels[2]);
    float filtered[kCbMemory];
    expandMemory(memory, memoryLength, filtered);
    const int size = codebookSize(memoryLength, vectorLength);
    float vector[kSubLength];
    for (int stage = 0; stage < kStages; ++stage) {
        const int index = std::clamp(indices[stage], 0, size - 1);
        codebookVector(memory, filtered, memoryLength, vectorLength, index, vector);
        for (int j = 0; j < vectorLength; ++j) {
            out[j] = stage == 0 ? gains[0] * vector[j] : out[j] + gains[stage] * vector[j];
        }
    }
}

void decodeStartState(int scaleIndex, const int* indices, const float* a, int length, float* out) {
    const float maximum = std::pow(10.0f, kStateMaxLog[scaleIndex & 63]) / kStateScale;
    // The state was coded time-reversed through an all-pass filter built
    // from A(z); undo it by filtering the reversed samples, zero-padded to
    // twice the length, and folding the tail back (circular convolution).
    float buffer[kOrder + 2 * kStateLength] = {};
    float* x = buffer + kOrder;
    for (int k = 0; k < length; ++k) {
        x[k] = maximum * kStateLevels[indices[length - 1 - k] & 7];
    }
    float filtered[2 * kStateLength];
    for (int n = 0; n < 2 * length; ++n) {
        float v = 0.0f;
        for (int k = 0; k <= kOrder; ++k) {
            v += a[kOrder - k] * x[n - k];  // the mirrored numerator
        }
        filtered[n] = v;
    }
    float state[kOrder] = {};
    synthesise(filtered, 2 * length, a, state);
    for (int k = 0; k < length; ++k) {
        out[k] = filtered[length - 1 - k] + filtered[2 * length - 1 - k];
    }
}

}  // namespace tavox::media::ilbc
