// Where a call's received voice goes: the signalling hands each voice frame
// on as it arrives and says when a call's codec starts or changes. The media
// side implements it; the protocol knows nothing of codecs.
#pragma once

#include <cstdint>
#include <span>

namespace tavox {

struct VoiceFrame {
    uint32_t format = 0;     // the IAX2 format bit of the payload
    uint32_t timestamp = 0;  // milliseconds, the full 32 bits
    std::span<const uint8_t> bytes;
};

class VoiceSink {
public:
    virtual ~VoiceSink() = default;
    // The call in slot callNo carries voice in format from now on: a new
    // call when fresh, else its peer changed codec within the call.
    virtual void voiceFormat(int callNo, uint32_t format, bool fresh) = 0;
    virtual void voiceReceived(int callNo, const VoiceFrame& frame) = 0;
};

}  // namespace tavox
