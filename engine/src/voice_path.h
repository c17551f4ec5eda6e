// The voice of the client's calls: one CallMedia per call slot, fed every
// 20 ms. Received voice comes from the client's signalling as it arrives;
// each tick encodes the microphone for the selected call, hands the payload
// to the signalling to frame and send, and plays the selected call.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "media/call_media.h"
#include "protocol/client.h"
#include "protocol/voice_sink.h"

namespace tavox {

class VoicePath final : public VoiceSink {
public:
    // Takes the client's received voice from now on.
    explicit VoicePath(Client& client);
    ~VoicePath() override;
    VoicePath(const VoicePath&) = delete;
    VoicePath& operator=(const VoicePath&) = delete;

    // One 20 ms step: sends the microphone frame (when given) on the
    // selected call and puts the frame to play into speaker (kFrameSamples
    // samples; false and nothing to play when the selected call has no
    // audio). Every call's jitter buffer advances, so calls on hold do not
    // pile up audio.
    bool tick(const int16_t* microphone, std::vector<int16_t>& speaker, TimePoint now);

    // The call's jitter buffer counters (for tests and benchmarks); none
    // while the call has no voice.
    std::optional<media::JitterBuffer::Stats> jitterStats(int callNo) const;

    void voiceFormat(int callNo, uint32_t format, bool fresh) override;
    void voiceReceived(int callNo, const VoiceFrame& frame) override;

private:
    media::CallMedia* mediaOf(int callNo);

    Client& client_;
    std::vector<media::CallMedia> calls_;
    // Reused every 20 ms, so that the voice path does not allocate.
    std::vector<uint8_t> encoded_;
    std::vector<int16_t> discarded_;
};

}  // namespace tavox
