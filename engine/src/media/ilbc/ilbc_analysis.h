// Encoder-side analysis of iLBC (RFC 3951 section 3): LPC, LSF
// quantisation, choice and coding of the start state, codebook search.
#pragma once

#include "media/ilbc/ilbc_common.h"

namespace tavox::media::ilbc {

// LSFs of the frame just appended to buffer (kLpcBuffer samples, the frame
// at its end): one set per config.lsfSets. Shifts the buffer for the next.
void analyseLpc(const ModeConfig& config, float* buffer, const float* frame, float* lsf);

// Split VQ of one LSF vector.
void quantiseLsf(const float* lsf, float* quantised, int* indices);

// The 1-based sub-block where the 80-sample start state begins.
int chooseStartBlock(const ModeConfig& config, const float* residual);

// Scalar quantisation of the start state with noise shaping.
void quantiseStartState(const float* residual, const float* lpc, const float* weightLpc, int length,
                        bool stateFirst, int* scaleIndex, int* indices);

// Three-stage search of the adaptive codebook in the weighted domain. block
// is 0 for the start state's rest, else 1 + the coded sub-block's number.
void searchCodebook(const float* memory, int memoryLength, const float* target, int length,
                    const float* weightLpc, int block, int* indices, int* gainIndices);

}  // namespace tavox::media::ilbc
