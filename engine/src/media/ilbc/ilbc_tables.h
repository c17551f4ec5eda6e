// Constant data of iLBC (RFC 3951 Appendix A).
#pragma once

namespace tavox::media::ilbc {

extern const float kHighPassInZero[3];
extern const float kHighPassInPole[3];
extern const float kHighPassOutZero[3];
extern const float kHighPassOutPole[3];
extern const float kDownsampleFilter[7];
extern const float kStateLevels[8];
extern const float kStateMaxLog[64];
extern const float kCodebookFilter[8];
extern const float kGainLevels3[8];
extern const float kGainLevels4[16];
extern const float kGainLevels5[32];
extern const float kUpsamplePolyphase[28];
extern const float kLsfMean[10];
extern const float kLsfWeights30[6];
extern const float kLsfWeights20[4];
extern const float kLpcWindow[240];
extern const float kLpcAsymWindow[240];
extern const float kLpcLagWindow[11];
extern const float kLsfCodebook[1088];

}  // namespace tavox::media::ilbc
