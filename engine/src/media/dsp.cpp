/*
 * Cleans each 20 ms microphone frame in place before encoding, using two speexdsp states the
 * processor creates and frees: an echo canceller fed the speaker's frames through played(), and a
 * preprocessor for denoise, gain control and echo residue. setFilters() picks the stages by bit,
 * and passes() is a separate stateless level gate.
 */
#include "media/dsp.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

namespace tavox::media {

namespace {
// 128 ms of echo tail covers a laptop or a desk phone's acoustics.
constexpr int kEchoTailSamples = kSampleRate * 128 / 1000;
}  // namespace

InputProcessor::InputProcessor()
    : preprocess_(speex_preprocess_state_init(kFrameSamples, kSampleRate)),
      echo_(speex_echo_state_init(kFrameSamples, kEchoTailSamples)) {
    int rate = kSampleRate;
    speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    // With filters_ still 0, every stage starts switched off.
    configure();
}

InputProcessor::~InputProcessor() {
    speex_preprocess_state_destroy(preprocess_);
    speex_echo_state_destroy(echo_);
}

void InputProcessor::setFilters(int filters) {
    // Only a change of bits reconfigures the speexdsp states.
    if (filters != filters_) {
        filters_ = filters;
        configure();
    }
}

void InputProcessor::configure() {
    int denoise = (filters_ & filter::kDenoise) ? 1 : 0;
    int agc = (filters_ & filter::kGainControl) ? 1 : 0;
    speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_DENOISE, &denoise);
    speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_AGC, &agc);
    // The preprocessor also removes the echo residue when it knows the state.
    speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_ECHO_STATE,
                         (filters_ & filter::kEchoCancel) ? echo_ : nullptr);
}

void InputProcessor::played(std::span<const int16_t, kFrameSamples> speaker) {
    if (filters_ & filter::kEchoCancel) {
        speex_echo_playback(echo_, speaker.data());
        havePlayed_ = true;
    }
}

void InputProcessor::process(std::span<int16_t, kFrameSamples> mic) {
    // Echo capture waits until at least one speaker frame has been fed, and it writes to a
    // separate buffer that is then copied back over mic.
    if ((filters_ & filter::kEchoCancel) && havePlayed_) {
        int16_t cleaned[kFrameSamples];
        speex_echo_capture(echo_, mic.data(), cleaned);
        std::copy(std::begin(cleaned), std::end(cleaned), mic.begin());
    }
    // Echo cancellation alone also runs the preprocessor, which removes the echo residue through
    // the state attached in configure().
    if (filters_ & (filter::kDenoise | filter::kGainControl | filter::kEchoCancel)) {
        speex_preprocess_run(preprocess_, mic.data());
    }
}

bool InputProcessor::passes(float level, int threshold) {
    if (threshold <= kSendEverything) {
        return true;
    }
    // Example: with threshold -30, a frame at -25.5 dB is sent and one at -30 dB is not.
    return level > static_cast<float>(threshold);
}

}  // namespace tavox::media
