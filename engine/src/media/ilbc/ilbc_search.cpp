// Adaptive codebook search of the iLBC encoder (RFC 3951 section 3.6).
//
// Memory and target are taken through the perceptual weighting filter
// together; each of three stages then picks the codebook vector with the
// best normalised correlation to what the earlier stages left of the
// target, and quantises its gain relative to the stage before.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/ilbc/ilbc_analysis.h"
#include "media/ilbc/ilbc_tables.h"

namespace tavox::media::ilbc {
namespace {

// How many lags of the unfiltered codebook each stage searches, by block.
constexpr int kSearchRange[5][kStages] = {
    {58, 58, 58}, {108, 44, 44}, {108, 108, 108}, {108, 108, 108}, {108, 108, 108}};
// The filtered half is only searched this close to the unfiltered winner.
constexpr int kRestrictedRange = 34;
constexpr float kMaxGain = 1.3f;
constexpr float kMinGainScale = 0.1f;  // as the decoder scales
constexpr float kNoMeasure = -10000000.0f;
constexpr float kEnergyFloor = 2.220446049250313e-16f;
constexpr int kFirstAugmentedLag = 20;  // 40-sample vectors with lags 20..39
constexpr int kLastAugmentedLag = 39;
constexpr int kAugmentedLags = kLastAugmentedLag - kFirstAugmentedLag + 1;

float quantiseGain(float gain, float previous, int levels, int* index) {
    const float scale = std::max(previous, kMinGainScale);
    const float* table = levels == 8 ? kGainLevels3 : levels == 16 ? kGainLevels4 : kGainLevels5;
    int best = 0;
    float bestError = 0.0f;
    for (int i = 0; i < levels; ++i) {
        const float error = (gain - scale * table[i]) * (gain - scale * table[i]);
        if (i == 0 || error < bestError) {
            bestError = error;
            best = i;
        }
    }
    *index = best;
    return scale * table[best];
}

class Search {
public:
    Search(const float* memory, int memoryLength, const float* target, int length,
           const float* weightLpc)
        : memoryLength_(memoryLength), length_(length) {
        // Weighting from rest: memory then target, one signal.
        float weighted[kCbMemory + kSubLength];
        std::memcpy(weighted, memory, memoryLength * sizeof(float));
        std::memcpy(weighted + memoryLength, target, length * sizeof(float));
        float state[kOrder] = {};
        synthesise(weighted, memoryLength + length, weightLpc, state);
        std::memcpy(memory_, weighted, memoryLength * sizeof(float));
        std::memcpy(target_, weighted + memoryLength, length * sizeof(float));
        expandMemory(memory_, memoryLength, filtered_);
        size_ = codebookSize(memoryLength, length);
        std::fill(energy_, energy_ + size_, -1.0f);
        for (int j = 0; j < length; ++j) {
            targetEnergy_ += target_[j] * target_[j];
        }
    }

    void run(int block, int* indices, int* gainIndices) {
        const int half = size_ / 2;  // index of the first filtered vector
        const bool augmented = length_ == kSubLength;
        const int augmentedStart = half - kAugmentedLags;
        float gains[kStages];
        float coded[kSubLength] = {};
        for (int stage = 0; stage < kStages; ++stage) {
            const int range = kSearchRange[block][stage];
            stage_ = stage;
            best_ = kNoMeasure;
            bestIndex_ = 0;
            bestGain_ = 0.0f;
            for (int i = 0; i < range; ++i) {
                consider(i);
            }
            if (augmented) {
                for (int i = augmentedStart; i < half; ++i) {
                    consider(i);
                }
            }
            // Around the winner in the filtered half: a window of
            // kRestrictedRange lags, shifted to stay within the searched
            // range; for 40-sample vectors it may spill into the short lags.
            const int winner = bestIndex_;
            int from = winner - kRestrictedRange / 2;
            int to = from + kRestrictedRange;
            int augFrom = 0, augTo = 0;  // lags, inclusive; none when augFrom is 0
            if (augmented) {
                if (from < 0) {
                    augFrom = kSubLength + from;  // the lags just below the first plain one
                    augTo = kLastAugmentedLag;
                    from = 0;
                } else if (winner < augmentedStart) {
                    if (to > range) {
                        from -= to - range;
                        to = range;
                    }
                } else if (from < augmentedStart) {
                    augFrom = kFirstAugmentedLag;
                    from = 0;
                    to = 0;
                    augTo = kFirstAugmentedLag - 1 + kRestrictedRange;
                    if (augTo > kLastAugmentedLag) {
                        to = augTo - kLastAugmentedLag;
                        augTo = kLastAugmentedLag;
                    }
                } else {
                    augFrom = kFirstAugmentedLag + from - augmentedStart;
                    augTo = kLastAugmentedLag;
                    from = 0;
                    to = kRestrictedRange - (augTo - augFrom + 1);
                }
            } else {
                if (from < 0) {
                    to -= from;
                    from = 0;
                }
                if (to > range) {
                    from -= to - range;
                    to = range;
                }
            }
            for (int i = from; i < to; ++i) {
                consider(half + i);
            }
            if (augmented && augFrom != 0) {
                for (int lag = augFrom; lag <= augTo; ++lag) {
                    consider(half + augmentedStart + lag - kFirstAugmentedLag);
                }
            }

            indices[stage] = bestIndex_;
            float gain = bestGain_;
            if (stage == 0) {
                gain = quantiseGain(std::clamp(gain, 0.0f, kMaxGain), 1.0f, kStageGainLevels[0],
                                    &gainIndices[0]);
            } else {
                gain = quantiseGain(gain, std::fabs(gains[stage - 1]), kStageGainLevels[stage],
                                    &gainIndices[stage]);
            }
            float vector[kSubLength];
            codebookVector(memory_, filtered_, memoryLength_, length_, bestIndex_, vector);
            for (int j = 0; j < length_; ++j) {
                coded[j] += gain * vector[j];
                target_[j] -= gain * vector[j];
            }
            gains[stage] = gain;
        }
        // Raise the first gain while the coded vector stays below the
        // target's energy, which the search's correlation measure tends to
        // underestimate.
        float codedEnergy = 0.0f;
        for (int j = 0; j < length_; ++j) {
            codedEnergy += coded[j] * coded[j];
        }
        int chosen = gainIndices[0];
        for (int i = gainIndices[0]; i < kStageGainLevels[0]; ++i) {
            if (codedEnergy * kGainLevels5[i] * kGainLevels5[i] <
                    targetEnergy_ * gains[0] * gains[0] &&
                kGainLevels5[chosen] < 2.0f * gains[0]) {
                chosen = i;
            }
        }
        gainIndices[0] = chosen;
    }

private:
    // The vector at index: inside the memory for a plain lag, else built
    // in scratch.
    const float* vectorAt(int index, float* scratch) const {
        const int half = size_ / 2;
        const int within = index < half ? index : index - half;
        if (within < memoryLength_ - length_ + 1) {
            const float* source = index < half ? memory_ : filtered_;
            return source + memoryLength_ - within - length_;
        }
        codebookVector(memory_, filtered_, memoryLength_, length_, index, scratch);
        return scratch;
    }

    void consider(int index) {
        float scratch[kSubLength];
        const float* vector = vectorAt(index, scratch);
        const float cross = dot(target_, vector, length_);
        if (energy_[index] < 0.0f) {
            energy_[index] = dot(vector, vector, length_);
        }
        const float inverse = energy_[index] > 0.0f ? 1.0f / (energy_[index] + kEnergyFloor) : 0.0f;
        // The first stage only takes vectors pointing the target's way.
        const float measure = stage_ == 0 && cross <= 0.0f ? kNoMeasure : cross * cross * inverse;
        const float gain = cross * inverse;
        if (measure > best_ && std::fabs(gain) < kMaxGain) {
            best_ = measure;
            bestIndex_ = index;
            bestGain_ = gain;
        }
    }

    int memoryLength_;
    int length_;
    int size_ = 0;
    float memory_[kCbMemory];
    float filtered_[kCbMemory];
    float target_[kSubLength];
    float targetEnergy_ = 0.0f;
    float energy_[2 * (kCbMemory + kSubLength)];
    int stage_ = 0;
    float best_ = kNoMeasure;
    int bestIndex_ = 0;
    float bestGain_ = 0.0f;
};

}  // namespace

void searchCodebook(const float* memory, int memoryLength, const float* target, int length,
                    const float* weightLpc, int block, int* indices, int* gainIndices) {
    Search search(memory, memoryLength, target, length, weightLpc);
    search.run(block, indices, gainIndices);
}

}  // namespace tavox::media::ilbc
