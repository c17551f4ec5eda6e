// Microphone processing before encoding: echo cancellation against what the
// speaker played, noise reduction and automatic gain control (speexdsp), and
// the silence threshold that decides whether a frame is sent at all.
#pragma once

#include <cstdint>
#include <span>

#include "media/codec.h"
#include "tavox.h"

struct SpeexPreprocessState_;
struct SpeexEchoState_;

namespace tavox::media {

// Filter bits.
namespace filter {
constexpr int kDenoise = TAVOX_FILTER_DENOISE;
constexpr int kGainControl = TAVOX_FILTER_AGC;
constexpr int kEchoCancel = TAVOX_FILTER_ECHO;
}  // namespace filter

// The silence threshold that sends every frame, whatever its level.
constexpr int kSendEverything = -99;

class InputProcessor {
public:
    InputProcessor();
    ~InputProcessor();
    InputProcessor(const InputProcessor&) = delete;
    InputProcessor& operator=(const InputProcessor&) = delete;

    void setFilters(int filters);

    // Tells the echo canceller what the speaker is about to play.
    void played(std::span<const int16_t, kFrameSamples> speaker);

    // Processes one microphone frame in place.
    void process(std::span<int16_t, kFrameSamples> mic);

    // Whether a frame of this level is sent with this threshold (dB):
    // kSendEverything or less sends everything, 0 sends nothing (how the
    // program mutes).
    static bool passes(float level, int threshold);

private:
    void configure();

    SpeexPreprocessState_* preprocess_;
    SpeexEchoState_* echo_;
    int filters_ = 0;
    bool havePlayed_ = false;
};

}  // namespace tavox::media
