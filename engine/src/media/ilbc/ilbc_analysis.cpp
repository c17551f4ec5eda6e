// LPC analysis, LSF quantisation and start state coding of the iLBC encoder.
#include "media/ilbc/ilbc_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "media/ilbc/ilbc_tables.h"

namespace tavox::media::ilbc {
namespace {

constexpr float kSynthesisChirp = 0.9025f;  // bandwidth expansion before LSFs
constexpr float kMinCorrelation = 2.220446049250313e-16f;
// Root search of the LSF polynomials, in fractions of the sampling rate.
constexpr double kRootGrid = 0.00635;
constexpr double kHighestRoot = 0.5;
constexpr int kRootBisections = 8;
// Start state
constexpr float kMinStateMaximum = 10.0f;
constexpr float kStateScale = 4.5f;
// Start block choice: sub-block edges are tapered over 5 samples, and
// 80-sample spans near the frame's middle are preferred.
constexpr int kTaper = 5;
constexpr float kTaperSteps = kTaper + 1;
constexpr float kPositionWeight[kMaxSubBlocks - 1] = {0.8f, 0.9f, 1.0f, 0.9f, 0.8f};

void autocorrelate(const float* x, int length, float* r) {
    for (int lag = 0; lag <= kOrder; ++lag) {
        float sum = 0.0f;
        for (int n = 0; n + lag < length; ++n) {
            sum += x[n] * x[n + lag];
        }
        r[lag] = sum;
    }
}

// Levinson-Durbin recursion: LPC from autocorrelation.
void solveLpc(const float* r, float* a) {
    std::fill(a, a + kCoefs, 0.0f);
    a[0] = 1.0f;
    if (r[0] < kMinCorrelation) {
        return;
    }
    float error = r[0];
    float previous[kCoefs];
    for (int m = 1; m <= kOrder; ++m) {
        float acc = r[m];
        for (int i = 1; i < m; ++i) {
            acc += a[i] * r[m - i];
        }
        const float k = -acc / error;
        std::copy(a, a + kCoefs, previous);
        for (int i = 1; i < m; ++i) {
            a[i] = previous[i] + k * previous[m - i];
        }
        a[m] = k;
        error += k * acc;
    }
}

// The two symmetric polynomials whose roots are the LSFs, with their
// trivial roots at z = -1 and z = 1 divided out, evaluated on the unit
// circle as sums of cosines: f(w) = cos 5x + c0 cos 4x + ... + c4 / 2, x = 2 pi w.
struct LsfPolynomials {
    double even[kOrder / 2];
    double odd[kOrder / 2];
};

LsfPolynomials lsfPolynomials(const float* a) {
    LsfPolynomials p;
    constexpr int half = kOrder / 2;
    double sumPrev = 1.0;
    double diffPrev = 1.0;
    for (int i = 0; i < half; ++i) {
        const double sum = a[i + 1] + a[kOrder - i];   // P(z) = A(z) + z^-11 A(1/z)
        const double diff = a[i + 1] - a[kOrder - i];  // Q(z) = A(z) - z^-11 A(1/z)
        p.even[i] = sum - sumPrev;                     // divide by 1 + z^-1
        p.odd[i] = diff + diffPrev;                    // divide by 1 - z^-1
        sumPrev = p.even[i];
        diffPrev = p.odd[i];
    }
    p.even[half - 1] /= 2;
    p.odd[half - 1] /= 2;
    return p;
}

double evaluate(const double* c, double w) {
    const double x = std::cos(2.0 * kPi * w);
    // cos(k t) by the Chebyshev recurrence, highest order first.
    double tPrev = 1.0, t = x;
    double cosines[kOrder / 2 + 1];
    cosines[0] = 1.0;
    cosines[1] = x;
    for (int k = 2; k <= kOrder / 2; ++k) {
        const double next = 2.0 * x * t - tPrev;
        tPrev = t;
        t = next;
        cosines[k] = t;
    }
    double v = cosines[kOrder / 2];
    for (int i = 0; i < kOrder / 2; ++i) {
        v += c[i] * cosines[kOrder / 2 - 1 - i];
    }
    return v;
}

// LSFs (radians) of an LPC filter: the roots of the two polynomials
// alternate, so each search starts just below the root found before.
void lpcToLsf(const float* a, float* lsf) {
    const LsfPolynomials p = lsfPolynomials(a);
    double from = 0.0;
    for (int k = 0; k < kOrder; ++k) {
        const double* c = k % 2 == 0 ? p.even : p.odd;
        const double startValue = evaluate(c, from);
        double low = from;
        double high = from;
        bool found = false;
        while (high < kHighestRoot) {
            low = high;
            high = std::min(high + kRootGrid, kHighestRoot);
            if ((evaluate(c, high) > 0) != (startValue > 0)) {
                found = true;
                break;
            }
        }
        if (found) {
            double lowValue = evaluate(c, low);
            for (int i = 0; i < kRootBisections; ++i) {
                const double mid = 0.5 * (low + high);
                const double v = evaluate(c, mid);
                if ((v > 0) == (lowValue > 0)) {
                    low = mid;
                    lowValue = v;
                } else {
                    high = mid;
                }
            }
        }
        const double root = found ? 0.5 * (low + high) : kHighestRoot;
        lsf[k] = static_cast<float>(2.0 * kPi * root);
        from = found ? low : root;
    }
}

// Index of the level nearest to x in an ascending table (the lower one on
// a tie).
int nearestLevel(float x, const float* levels, int count) {
    if (x <= levels[0]) {
        return 0;
    }
    int i = 0;
    while (x > levels[i] && i < count - 1) {
        ++i;
    }
    return x > (levels[i] + levels[i - 1]) / 2 ? i : i - 1;
}

}  // namespace

void analyseLpc(const ModeConfig& config, float* buffer, const float* frame, float* lsf) {
    const int keep = kLpcBuffer - config.blockLength;
    std::memcpy(buffer + keep, frame, config.blockLength * sizeof(float));
    for (int set = 0; set < config.lsfSets; ++set) {
        // The last set uses an asymmetric window ending at the frame's end
        // (no look-ahead); an earlier one a symmetric window.
        float windowed[kMaxBlock];
        const bool last = set == config.lsfSets - 1;
        const float* source = last ? buffer + kLpcLookBack : buffer;
        const float* window = last ? kLpcAsymWindow : kLpcWindow;
        for (int n = 0; n < kMaxBlock; ++n) {
            windowed[n] = source[n] * window[n];
        }
        float r[kCoefs];
        autocorrelate(windowed, kMaxBlock, r);
        for (int i = 0; i < kCoefs; ++i) {
            r[i] *= kLpcLagWindow[i];
        }
        float a[kCoefs], expanded[kCoefs];
        solveLpc(r, a);
        expandBandwidth(a, kSynthesisChirp, expanded);
        lpcToLsf(expanded, lsf + set * kOrder);
    }
    std::memmove(buffer, buffer + kLpcBuffer - keep, keep * sizeof(float));
}

void quantiseLsf(const float* lsf, float* quantised, int* indices) {
    int offset = 0;
    int at = 0;
    for (int split = 0; split < kLsfSplits; ++split) {
        const int dim = kLsfSplitDim[split];
        const float* codebook = kLsfCodebook + offset;
        int best = 0;
        float bestDistance = 0.0f;
        for (int entry = 0; entry < kLsfSplitSize[split]; ++entry) {
            float distance = 0.0f;
            for (int j = 0; j < dim; ++j) {
                const float d = lsf[at + j] - codebook[entry * dim + j];
                distance += d * d;
            }
            if (entry == 0 || distance < bestDistance) {
                bestDistance = distance;
                best = entry;
            }
        }
        indices[split] = best;
        std::memcpy(quantised + at, codebook + best * dim, dim * sizeof(float));
        at += dim;
        offset += kLsfSplitSize[split] * dim;
    }
}

int chooseStartBlock(const ModeConfig& config, const float* residual) {
    // Energy of each sub-block with its front, or its back, tapered.
    float front[kMaxSubBlocks] = {};
    float back[kMaxSubBlocks] = {};
    for (int sub = 0; sub < config.subBlocks; ++sub) {
        const float* x = residual + sub * kSubLength;
        for (int l = 0; l < kSubLength; ++l) {
            const float e = x[l] * x[l];
            const float frontTaper = l < kTaper ? static_cast<float>(l + 1) / kTaperSteps : 1.0f;
            const float backTaper =
                l >= kSubLength - kTaper ? static_cast<float>(kSubLength - l) / kTaperSteps : 1.0f;
            front[sub] += frontTaper * e;
            back[sub] += backTaper * e;
        }
    }
    int weightAt = config.mode == Mode::k20ms ? 1 : 0;
    int best = 1;
    float bestEnergy = (front[0] + back[1]) * kPositionWeight[weightAt];
    for (int n = 2; n < config.subBlocks; ++n) {
        const float energy = (front[n - 1] + back[n]) * kPositionWeight[++weightAt];
        if (energy > bestEnergy) {
            bestEnergy = energy;
            best = n;
        }
    }
    return best;
}

void quantiseStartState(const float* residual, const float* lpc, const float* weightLpc, int length,
                        bool stateFirst, int* scaleIndex, int* indices) {
    // Through the all-pass filter made of A(z) (circular convolution), as
    // the decoder undoes it.
    float input[kOrder + 2 * kMaxShortState] = {};
    float* x = input + kOrder;
    std::memcpy(x, residual, length * sizeof(float));
    float shaped[2 * kMaxShortState];
    for (int n = 0; n < 2 * length; ++n) {
        float v = 0.0f;
        for (int k = 0; k <= kOrder; ++k) {
            v += lpc[kOrder - k] * x[n - k];
        }
        shaped[n] = v;
    }
    float state[kOrder] = {};
    synthesise(shaped, 2 * length, lpc, state);
    for (int k = 0; k < length; ++k) {
        shaped[k] += shaped[k + length];
    }

    float peak = shaped[0];
    for (int k = 1; k < length; ++k) {
        if (shaped[k] * shaped[k] > peak * peak) {
            peak = shaped[k];
        }
    }
    const float logPeak = std::log10(std::max(std::fabs(peak), kMinStateMaximum));
    *scaleIndex = nearestLevel(logPeak, kStateMaxLog, static_cast<int>(std::size(kStateMaxLog)));
    const float scale = kStateScale / std::pow(10.0f, kStateMaxLog[*scaleIndex]);
    for (int k = 0; k < length; ++k) {
        shaped[k] *= scale;
    }

    // Quantise in the weighted domain with the quantisation error fed back
    // (noise shaping). The weighting filter changes at the sub-block edge.
    const int edge = stateFirst ? kSubLength : length - kSubLength;
    float target[kOrder + kMaxShortState] = {};
    float coded[kOrder + kMaxShortState] = {};
    std::memcpy(target + kOrder, shaped, length * sizeof(float));
    for (int n = 0; n < length; ++n) {
        const float* w = weightLpc + (n < edge ? 0 : kCoefs);
        float& t = target[kOrder + n];
        float prediction = 0.0f;
        for (int k = 1; k <= kOrder; ++k) {
            t -= w[k] * target[kOrder + n - k];
            prediction -= w[k] * coded[kOrder + n - k];
        }
        indices[n] =
            nearestLevel(t - prediction, kStateLevels, static_cast<int>(std::size(kStateLevels)));
        coded[kOrder + n] = kStateLevels[indices[n]] + prediction;
    }
}

}  // namespace tavox::media::ilbc
