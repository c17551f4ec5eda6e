// Pieces of iLBC (RFC 3951) shared by its encoder and decoder: frame
// layout, the parameters one frame carries, and the signal processing both
// sides need to rebuild the same excitation.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tavox::media::ilbc {

enum class Mode { k20ms = 20, k30ms = 30 };

constexpr int kOrder = 10;             // LPC order
constexpr int kCoefs = kOrder + 1;     // LPC coefficients with the leading 1
constexpr int kSubLength = 40;         // samples per sub-block
constexpr int kStateLength = 80;       // the two sub-blocks around the start state
constexpr int kMaxBlock = 240;         // samples of a 30 ms frame
constexpr int kMaxSubBlocks = 6;       // sub-blocks of a 30 ms frame
constexpr int kMaxCodedSubBlocks = 4;  // sub-blocks coded with the adaptive codebook
constexpr int kStages = 3;             // codebook stages per vector
constexpr int kCbMemory = 147;         // codebook memory for a 40-sample vector
constexpr int kStartCbMemory = 85;     // codebook memory for the start state's rest
constexpr int kLsfSplits = 3;          // split VQ of one LSF vector
constexpr int kMaxLsfSets = 2;         // LSF vectors per 30 ms frame
constexpr int kMaxShortState = 58;     // scalar-coded start state samples
constexpr int kCbFilterLength = 8;     // codebook expansion filter taps
constexpr int kLpcLookBack = 60;       // samples before the frame in LPC analysis
constexpr int kLpcBuffer = kLpcLookBack + kMaxBlock;
constexpr int kLsfSplitDim[kLsfSplits] = {3, 3, 4};
constexpr int kLsfSplitSize[kLsfSplits] = {64, 128, 128};
// Levels of the gain quantiser of each codebook stage.
constexpr int kStageGainLevels[3] = {32, 16, 8};
constexpr float kPi = 3.14159265358979323846f;

// What differs between the two frame lengths.
struct ModeConfig {
    Mode mode;
    int blockLength;     // samples per frame
    int subBlocks;       // 40-sample sub-blocks per frame
    int codedSubBlocks;  // sub-blocks outside the 80-sample start state
    int lsfSets;         // LSF vectors sent per frame
    int bytes;           // payload size
    int shortState;      // scalar-coded samples of the start state
};

const ModeConfig& modeConfig(Mode mode);

// The quantisation indices one frame carries (RFC 3951 section 3.8). The
// codebook indices are as sent: stages 2 and 3 still compressed.
struct FrameParams {
    std::array<int, kLsfSplits * kMaxLsfSets> lsf{};
    int startBlock = 0;  // 1-based sub-block where the start state begins
    int stateFirst = 0;  // 1: the scalar part comes first in the 80 samples
    int scaleIndex = 0;  // start state maximum
    std::array<int, kMaxShortState> state{};
    std::array<int, kStages> extraIndex{};
    std::array<int, kStages> extraGain{};
    std::array<std::array<int, kStages>, kMaxCodedSubBlocks> cbIndex{};
    std::array<std::array<int, kStages>, kMaxCodedSubBlocks> cbGain{};
    int emptyFlag = 0;  // the last bit: 1 marks a frame to be concealed
};

// Reads a payload of exactly config.bytes; false for another size.
bool unpackFrame(const ModeConfig& config, std::span<const uint8_t> payload, FrameParams& params);
// Writes config.bytes bytes.
void packFrame(const ModeConfig& config, const FrameParams& params, uint8_t* out);

// Stage 2 and 3 indices of a 40-sample vector are sent in 7 bits although
// the codebook holds 256 vectors: the search only visits part of it.
int expandCbIndex(int sent);
int compressCbIndex(int searched);

// Dot product in four interleaved partial sums, which the compiler can
// keep in one vector register.
inline float dot(const float* a, const float* b, int length) {
    float sum[4] = {};
    int i = 0;
    for (; i + 4 <= length; i += 4) {
        for (int lane = 0; lane < 4; ++lane) {
            sum[lane] += a[i + lane] * b[i + lane];
        }
    }
    for (; i < length; ++i) {
        sum[0] += a[i] * b[i];
    }
    return (sum[0] + sum[2]) + (sum[1] + sum[3]);
}

// ---- LPC ----------------------------------------------------------------
void lsfToLpc(const float* lsf, float* a);
// Keeps dequantised LSFs ordered and apart so that the filter stays stable.
void stabiliseLsf(float* lsf, int sets);
void interpolateLsf(const float* from, const float* to, float weightFrom, float* out);
void expandBandwidth(const float* in, float factor, float* out);
void lsfFromIndices(const int* indices, float* lsf);

// ---- filters --------------------------------------------------------------
// All-pole 1/A(z) in place; state holds the last kOrder outputs.
void synthesise(float* signal, int length, const float* a, float* state);
// A(z) in place; state holds the last kOrder inputs.
void analyse(float* signal, int length, const float* a, float* state);

// Second-order section; state holds x[n-1], x[n-2], y[n-1], y[n-2].
void highPass(float* signal, int length, const float* zero, const float* pole, float* state);

// ---- excitation ------------------------------------------------------------
float dequantiseGain(int index, float previous, int levels);
// The codebook memory filtered with the expansion filter (same length).
void expandMemory(const float* memory, int length, float* filtered);
// One codebook vector of a memory of memoryLength samples.
void codebookVector(const float* memory, const float* filtered, int memoryLength, int vectorLength,
                    int index, float* out);
int codebookSize(int memoryLength, int vectorLength);
// Sum of the three gain-scaled stage vectors.
void buildVector(const float* memory, int memoryLength, int vectorLength, const int* indices,
                 const int* gainIndices, float* out);
// The scalar-coded part of the start state, from its indices.
void decodeStartState(int scaleIndex, const int* indices, const float* a, int length, float* out);

}  // namespace tavox::media::ilbc
