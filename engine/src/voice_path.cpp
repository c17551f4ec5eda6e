/*
 * Connects the client's call slots to one media object per slot. It registers itself as the
 * client's voice sink when built and unregisters when destroyed, so the client must outlive it.
 * Format notices start or change a slot's media, and received frames go straight into that slot.
 * Each tick walks the active slots, encodes the microphone frame, gives the payload to the client
 * to send, and pulls a frame to play into the speaker or into a scratch buffer.
 */
#include "voice_path.h"

namespace tavox {

namespace {

// Sent as an error text on the call each time a pulled frame cannot be decoded.
constexpr const char* kUndecodableText = "106";

}  // namespace

VoicePath::VoicePath(Client& client) : client_(client), calls_(client.slots()) {
    client_.setVoiceSink(this);
}

VoicePath::~VoicePath() {
    client_.setVoiceSink(nullptr);
}

media::CallMedia* VoicePath::mediaOf(int callNo) {
    // An out-of-range callNo gives null, so voiceFormat ignores it.
    if (callNo < 0 || static_cast<size_t>(callNo) >= calls_.size()) {
        return nullptr;
    }
    return &calls_[static_cast<size_t>(callNo)];
}

void VoicePath::voiceFormat(int callNo, uint32_t format, bool fresh) {
    if (media::CallMedia* media = mediaOf(callNo)) {
        if (fresh) {
            media->start(format);
        } else {
            media->change(format);
        }
    }
}

void VoicePath::voiceReceived(int callNo, const VoiceFrame& frame) {
    // Every packet: put() itself drops what comes to a slot without media.
    if (static_cast<size_t>(callNo) < calls_.size()) {
        calls_[static_cast<size_t>(callNo)].put(frame.bytes, frame.timestamp);
    }
}

bool VoicePath::tick(const int16_t* microphone, std::vector<int16_t>& speaker, TimePoint now) {
    bool playing = false;
    for (size_t i = 0; i < calls_.size(); ++i) {
        const int callNo = static_cast<int>(i);
        media::CallMedia& media = calls_[i];
        if (!media.active()) {
            continue;  // the slot has had no call with voice
        }
        const Client::VoiceRoute route = client_.voiceRoute(callNo);
        if (!route.flowing) {
            continue;
        }
        // When the route does not send, null is passed in place of the microphone. The result is
        // the timestamp passed on with the payload.
        const uint32_t at = media.encode(route.sends ? microphone : nullptr, encoded_);
        client_.sendVoice(callNo, media.format(), at, encoded_, now);
        // A call that is not heard is still pulled, into discarded_, so its jitter buffer keeps
        // moving.
        if (media.pull(route.heard ? speaker : discarded_) ==
            media::CallMedia::Played::Undecodable) {
            client_.text(kUndecodableText, callNo, text_type::kError);
        }
        // True when at least one flowing call is heard this tick.
        playing = playing || route.heard;
    }
    return playing;
}

std::optional<media::JitterBuffer::Stats> VoicePath::jitterStats(int callNo) const {
    // The range check comes first, so voiceRoute is only asked about a slot that exists.
    if (callNo < 0 || static_cast<size_t>(callNo) >= calls_.size() ||
        !client_.voiceRoute(callNo).voice) {
        return std::nullopt;
    }
    return calls_[static_cast<size_t>(callNo)].jitterStats();
}

}  // namespace tavox
