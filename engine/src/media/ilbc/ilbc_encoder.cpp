// iLBC encoder (RFC 3951 section 3): high-pass, LPC analysis and LSF
// quantisation, LPC residual, start state, then the adaptive codebook
// outwards from the start state, forwards and backwards in time.
#include <algorithm>
#include <cstring>

#include "media/ilbc/ilbc.h"
#include "media/ilbc/ilbc_analysis.h"
#include "media/ilbc/ilbc_tables.h"

namespace tavox::media::ilbc {
namespace {

// Used only by expandBandwidth on the weighting filters; the synthesis filters in lpc are left
// unexpanded.
constexpr float kWeightChirp = 0.4222f;  // bandwidth expansion of the weighting filter
// Passed as searchCodebook's block argument for the rest of the start state, whereas the sub-block
// searches below pass coded + 1, so that row is never shared with them.
constexpr int kStartStateBlock = 0;      // search range row of the start state's rest

}  // namespace

Encoder::Encoder(Mode mode) : config_(modeConfig(mode)) {
    // Both LSF histories start at kLsfMean, so the first frame interpolates from the mean instead
    // of from zeros.
    std::memcpy(previousLsf_, kLsfMean, sizeof(previousLsf_));
    std::memcpy(previousQuantisedLsf_, kLsfMean, sizeof(previousQuantisedLsf_));
}

std::vector<uint8_t> Encoder::encode(std::span<const int16_t> pcm) {
    const int block = config_.blockLength;
    // Zero-initialised so that a pcm span shorter than the block is padded with silence; anything
    // past the block is ignored.
    float signal[kMaxBlock] = {};
    const int given = std::min(static_cast<int>(pcm.size()), block);
    for (int i = 0; i < given; ++i) {
        signal[i] = pcm[i];
    }
    // highPassState_ carries across calls, so frames must be encoded in order.
    highPass(signal, block, kHighPassInZero, kHighPassInPole, highPassState_);

    FrameParams params;
    float lsf[kOrder * kMaxLsfSets];
    float quantised[kOrder * kMaxLsfSets];
    analyseLpc(config_, lpcBuffer_, signal, lsf);
    for (int set = 0; set < config_.lsfSets; ++set) {
        quantiseLsf(lsf + set * kOrder, quantised + set * kOrder,
                    params.lsf.data() + set * kLsfSplits);
    }
    // Runs once every set is quantised, so all sets are adjusted together before interpolation
    // uses them.
    stabiliseLsf(quantised, config_.lsfSets);
    float lpc[kCoefs * kMaxSubBlocks];
    float weightLpc[kCoefs * kMaxSubBlocks];
    // Also overwrites the stored previous LSFs, so it must run exactly once per frame.
    interpolateFilters(lsf, quantised, lpc, weightLpc);

    float residual[kMaxBlock];
    // The residual is filtered in place one sub-block at a time, each with its own synthesis
    // filter; analysisState_ carries the filter memory across sub-blocks and frames.
    std::memcpy(residual, signal, block * sizeof(float));
    for (int sub = 0; sub < config_.subBlocks; ++sub) {
        analyse(residual + sub * kSubLength, kSubLength, lpc + sub * kCoefs, analysisState_);
    }
    encodeResidual(residual, lpc, weightLpc, params);

    // Only the later-stage indices of the first coded sub-block are compressed, and only after
    // encodeResidual has finished searching with the full indices.
    for (int stage = 1; stage < kStages; ++stage) {
        params.cbIndex[0][stage] = compressCbIndex(params.cbIndex[0][stage]);
    }
    std::vector<uint8_t> out(config_.bytes);
    packFrame(config_, params, out.data());
    return out;
}

void Encoder::interpolateFilters(const float* lsf, const float* quantised, float* lpc,
                                 float* weightLpc) {
    // The synthesis filters come from the quantised LSFs, as the decoder
    // has them; the weighting filters from the unquantised ones.
    const int last = (config_.lsfSets - 1) * kOrder;
    float mixed[kOrder];
    float a[kCoefs];
    for (int sub = 0; sub < config_.subBlocks; ++sub) {
        const float* fromQ = quantised;
        const float* toQ = quantised + last;
        const float* from = lsf;
        const float* to = lsf + last;
        float weight = 0.0f;
        // In 30 ms mode sub-block 0 interpolates from the previous frame towards the first set and
        // the rest from the first set towards the last. Otherwise every sub-block starts from the
        // previous frame's LSFs.
        if (config_.mode == Mode::k30ms) {
            weight = kLsfWeights30[sub];
            if (sub == 0) {
                fromQ = previousQuantisedLsf_;
                toQ = quantised;
                from = previousLsf_;
                to = lsf;
            }
        } else {
            weight = kLsfWeights20[sub];
            fromQ = previousQuantisedLsf_;
            from = previousLsf_;
        }
        interpolateLsf(fromQ, toQ, weight, mixed);
        lsfToLpc(mixed, lpc + sub * kCoefs);
        interpolateLsf(from, to, weight, mixed);
        lsfToLpc(mixed, a);
        expandBandwidth(a, kWeightChirp, weightLpc + sub * kCoefs);
    }
    // The histories are updated after the loop, so every sub-block of this frame saw the previous
    // frame's values.
    std::memcpy(previousLsf_, lsf + last, sizeof(previousLsf_));
    std::memcpy(previousQuantisedLsf_, quantised + last, sizeof(previousQuantisedLsf_));
}

void Encoder::encodeResidual(const float* residual, const float* lpc, const float* weightLpc,
                             FrameParams& params) const {
    const int shortState = config_.shortState;
    const int rest = kStateLength - shortState;
    // start is used one-based: the state region begins at sub-block start - 1, and so does its
    // filter.
    const int start = chooseStartBlock(config_, residual);
    params.startBlock = start;

    // The scalar part goes where the two sub-blocks hold more energy.
    const int early = (start - 1) * kSubLength;
    float earlyEnergy = 0.0f, lateEnergy = 0.0f;
    for (int i = 0; i < shortState; ++i) {
        earlyEnergy += residual[early + i] * residual[early + i];
        lateEnergy += residual[early + rest + i] * residual[early + rest + i];
    }
    // Compares the first and last shortState samples of the region. The region spans kStateLength
    // samples, so the scalar part sits at offset 0 or at offset rest.
    params.stateFirst = earlyEnergy > lateEnergy ? 1 : 0;
    const int statePos = early + (params.stateFirst ? 0 : rest);

    const float* stateLpc = lpc + (start - 1) * kCoefs;
    quantiseStartState(residual + statePos, stateLpc, weightLpc + (start - 1) * kCoefs, shortState,
                       params.stateFirst != 0, &params.scaleIndex, params.state.data());
    // Decoding straight after quantising lets every later search build on the samples the decoder
    // will reconstruct.
    float decoded[kMaxBlock] = {};
    decodeStartState(params.scaleIndex, params.state.data(), stateLpc, shortState,
                     decoded + statePos);

    float memory[kCbMemory] = {};
    float reversedTarget[kMaxBlock];
    float reversedDecoded[kMaxBlock];
    // With the scalar part first, the rest follows it in time and is searched forwards. The
    // decoded state ends the memory, and only its last kStartCbMemory samples are searched.
    if (params.stateFirst) {
        std::memcpy(memory + kCbMemory - shortState, decoded + statePos,
                    shortState * sizeof(float));
        const float* mem = memory + kCbMemory - kStartCbMemory;
        searchCodebook(mem, kStartCbMemory, residual + statePos + shortState, rest,
                       weightLpc + start * kCoefs, kStartStateBlock, params.extraIndex.data(),
                       params.extraGain.data());
        buildVector(mem, kStartCbMemory, rest, params.extraIndex.data(), params.extraGain.data(),
                    decoded + statePos + shortState);
    } else {
        // Here the rest precedes the scalar part, so both target and memory are time-reversed. The
        // memory ends with the state sample nearest the target, and the result is reversed back
        // into decoded.
        for (int k = 0; k < rest; ++k) {
            reversedTarget[k] = residual[statePos - 1 - k];
        }
        for (int k = 0; k < shortState; ++k) {
            memory[kCbMemory - 1 - k] = decoded[statePos + k];
        }
        const float* mem = memory + kCbMemory - kStartCbMemory;
        searchCodebook(mem, kStartCbMemory, reversedTarget, rest, weightLpc + (start - 1) * kCoefs,
                       kStartStateBlock, params.extraIndex.data(), params.extraGain.data());
        buildVector(mem, kStartCbMemory, rest, params.extraIndex.data(), params.extraGain.data(),
                    reversedDecoded);
        for (int k = 0; k < rest; ++k) {
            decoded[statePos - 1 - k] = reversedDecoded[k];
        }
    }

    // Forward sub-blocks take cbIndex[0..after-1], and the backward ones continue from there.
    int coded = 0;
    // The state region ends at sub-block start, so for example 6 sub-blocks with start 2 leave 3
    // to code forwards.
    const int after = config_.subBlocks - start - 1;
    if (after > 0) {
        std::fill(memory, memory + kCbMemory - kStateLength, 0.0f);
        std::memcpy(memory + kCbMemory - kStateLength, decoded + early,
                    kStateLength * sizeof(float));
        for (int sub = 0; sub < after; ++sub, ++coded) {
            const int at = (start + 1 + sub) * kSubLength;
            searchCodebook(memory, kCbMemory, residual + at, kSubLength,
                           weightLpc + (start + 1 + sub) * kCoefs, coded + 1,
                           params.cbIndex[coded].data(), params.cbGain[coded].data());
            buildVector(memory, kCbMemory, kSubLength, params.cbIndex[coded].data(),
                        params.cbGain[coded].data(), decoded + at);
            // The memory slides by one sub-block, and the newly decoded one is appended for the
            // next search.
            std::memmove(memory, memory + kSubLength, (kCbMemory - kSubLength) * sizeof(float));
            std::memcpy(memory + kCbMemory - kSubLength, decoded + at, kSubLength * sizeof(float));
        }
    }
    const int before = start - 1;
    if (before > 0) {
        for (int i = 0; i < kSubLength * before; ++i) {
            reversedTarget[i] = residual[early - 1 - i];
        }
        // Decoded samples run from early to the frame's end, spanning subBlocks + 1 - start
        // sub-blocks, capped at the memory length. They are stored reversed, so decoded[early]
        // comes last.
        const int known = std::min(kSubLength * (config_.subBlocks + 1 - start), kCbMemory);
        std::fill(memory, memory + kCbMemory - known, 0.0f);
        for (int k = 0; k < known; ++k) {
            memory[kCbMemory - 1 - k] = decoded[early + k];
        }
        for (int sub = 0; sub < before; ++sub, ++coded) {
            float* target = reversedDecoded + sub * kSubLength;
            // The filter index walks backwards from the sub-block just before the state region.
            searchCodebook(memory, kCbMemory, reversedTarget + sub * kSubLength, kSubLength,
                           weightLpc + (start - 2 - sub) * kCoefs, coded + 1,
                           params.cbIndex[coded].data(), params.cbGain[coded].data());
            buildVector(memory, kCbMemory, kSubLength, params.cbIndex[coded].data(),
                        params.cbGain[coded].data(), target);
            std::memmove(memory, memory + kSubLength, (kCbMemory - kSubLength) * sizeof(float));
            std::memcpy(memory + kCbMemory - kSubLength, target, kSubLength * sizeof(float));
        }
    }
}

}  // namespace tavox::media::ilbc
