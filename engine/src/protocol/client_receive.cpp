// A received datagram, opened when encrypted and routed by its peer and call
// numbers: to a call, a registration or an ended session, or to the
// admission of a new call; and the voice of the calls both ways.
#include <algorithm>
#include <bit>

#include "client.h"
#include "constants.h"

namespace tavox {

using namespace iax;

void Client::receive(std::span<const uint8_t> received, const Address& from, TimePoint now) {
    std::span<const uint8_t> datagram = received;
    const Session* encrypted = encryptedSessionFor(received, from);
    if (encrypted && answerUnread(*encrypted, received, now)) {
        return;
    }
    if (encrypted) {
        // No MAC: a frame under a wrong key opens to garbage, which the
        // parsers and sequence rules drop.
        if (!encrypted->open(received, openedScratch_)) {
            unreadable(*encrypted, received, now);
            return;
        }
        datagram = openedScratch_;
    }
    const std::optional<Frame> parsed = parseFrame(datagram);
    if (!parsed) {
        if (encrypted) {
            unreadable(*encrypted, received, now);
        }
        return;
    }
    if (const auto* mini = std::get_if<MiniFrame>(&*parsed)) {
        handleMiniFrame(*mini, from);
        return;
    }
    const FullFrame& frame = std::get<FullFrame>(*parsed);

    if (frame.destCall == 0) {
        // A peer that has not learned our call number yet (its NEW repeated,
        // or a hang-up before our ACCEPT reached it) names only its own.
        for (size_t i = 0; i < calls_.size(); ++i) {
            Call& c = calls_[i];
            if (c.session && c.incoming && c.session->peer() == from &&
                c.session->remoteCall() == frame.sourceCall) {
                // Until the caller has shown it knows our call number, a
                // frame without it proves nothing. A repeated NEW means our
                // ACCEPT was lost: it goes again, one datagram for one.
                touchCall(c);
                if (!c.confirmed) {
                    if (frame.subclass == cmd::kNew) {
                        c.session->resend(now, outbox_);
                    }
                    return;
                }
                if (c.session->receive(frame, now, outbox_) == Session::Verdict::Deliver &&
                    frame.subclass != cmd::kNew) {
                    handleCallFrame(static_cast<int>(i), frame, now);
                }
                return;
            }
        }
        if (frame.type != frame_type::kIax) {
            return;
        }
        if (frame.subclass == cmd::kNew) {
            handleIncomingNew(frame, datagram.size(), from, now);
        } else if (frame.subclass == cmd::kRegReq) {
            diagnose(Diagnostic::kUnknownRegistration,
                     "Registration requested by someone, but we don't understand!",
                     text_type::kStatus, now);
        }
        return;
    }

    // Call tokens come before any session exists on the server side.
    if (frame.type == frame_type::kIax && frame.subclass == cmd::kCallToken) {
        if (const std::optional<Ies> ies = Ies::parse(frame.payload)) {
            handleCallToken(frame, *ies, from, now);
        }
        return;
    }

    // A session accepts frames only from its peer, and once the peer's call
    // number is known, only for that call number.
    const auto belongs = [&](const Session& s) {
        return s.localCall() == frame.destCall && s.peer() == from &&
               (s.remoteCall() == 0 || s.remoteCall() == frame.sourceCall);
    };

    for (size_t i = 0; i < calls_.size(); ++i) {
        Call& c = calls_[i];
        if (!c.session || !belongs(*c.session)) {
            continue;
        }
        if (c.session->remoteCall() == 0) {
            c.session->setRemoteCall(frame.sourceCall);
        }
        keyOnAgreement(c, frame);
        const Session::Verdict verdict = c.session->receive(frame, now, outbox_);
        touchCall(c);
        if (c.incoming && !c.confirmed) {
            if (c.challenged) {
                answerChallenge(static_cast<int>(i), frame, verdict, now);
                return;
            }
            if (!c.session->settled()) {
                return;
            }
            confirmIncoming(static_cast<int>(i), now);
        }
        if (verdict == Session::Verdict::Deliver) {
            handleCallFrame(static_cast<int>(i), frame, now);
        }
        return;
    }
    for (Registration& reg : registrations_) {
        if (!reg.session || !belongs(*reg.session)) {
            continue;
        }
        const std::optional<Ies> ies = Ies::parse(frame.payload);
        if (!ies) {
            return;
        }
        if (reg.session->remoteCall() == 0) {
            reg.session->setRemoteCall(frame.sourceCall);
        }
        touchRegistration(reg);
        if (reg.session->receive(frame, now, outbox_) == Session::Verdict::Deliver) {
            reg.handle(frame, *ies, now, *this);
        }
        return;
    }
    for (Closing& c : closing_) {
        if (belongs(c.session)) {
            c.session.receive(frame, now, outbox_);
            touch(TimerKey::Kind::kClosing, c.id);
            return;
        }
    }
    if (frame.type == frame_type::kIax &&
        (frame.subclass == cmd::kRegAck || frame.subclass == cmd::kRegRej ||
         frame.subclass == cmd::kRegAuth)) {
        const bool stray =
            std::any_of(registrations_.begin(), registrations_.end(), [&](const Registration& r) {
                return r.session && r.session->localCall() == frame.destCall;
            });
        if (!stray) {
            diagnose(Diagnostic::kStrayRegistrationReply, "115", text_type::kError, now);
        }
    }
}

// --- voice -------------------------------------------------------------------

void Client::useFormat(Call& c, uint32_t format) {
    // Only a format the media side can play gets a codec.
    const uint32_t playable =
        std::has_single_bit(format) && (format & options_.playableFormats) != 0 ? format : 0;
    if (c.voiceFormat == playable && playable != 0) {
        return;
    }
    const bool fresh = !c.voiceStarted;
    c.voiceStarted = true;
    c.voiceFormat = playable;
    c.sending = false;
    if (playable != 0 && voiceSink_) {
        voiceSink_->voiceFormat(static_cast<int>(&c - calls_.data()), playable, fresh);
    }
}

void Client::handleVoice(int callNo, uint32_t format, uint32_t timestamp,
                         std::span<const uint8_t> payload) {
    Call& c = calls_[static_cast<size_t>(callNo)];
    if ((c.state & call_state::kActive) == 0) {
        return;
    }
    // The peer may change codec within the call's agreed set.
    if (format != 0 && std::has_single_bit(format) && format != c.format) {
        c.format = format;
        useFormat(c, format);
    }
    passVoice(callNo, c, timestamp, payload);
}

void Client::passVoice(int callNo, Call& c, uint32_t timestamp, std::span<const uint8_t> payload) {
    if ((c.state & call_state::kActive) == 0 || c.voiceFormat == 0) {
        return;
    }
    c.receivedTimestamp = timestamp;
    if (voiceSink_) {
        voiceSink_->voiceReceived(callNo, VoiceFrame{c.format, timestamp, payload});
    }
}

void Client::handleMiniFrame(const MiniFrame& frame, const Address& from) {
    for (size_t i = 0; i < calls_.size(); ++i) {
        Call& c = calls_[i];
        if (!c.session || c.session->peer() != from ||
            c.session->remoteCall() != frame.sourceCall) {
            continue;
        }
        // A mini frame carries the low 16 bits of the timestamp; the upper
        // bits come from the last voice frame, moving on when they wrap.
        uint32_t timestamp = (c.receivedTimestamp & 0xFFFF0000u) | frame.timestamp;
        if (timestamp + 0x8000u < c.receivedTimestamp) {
            timestamp += 0x10000u;
        }
        // In the call's own format: no codec change to look for.
        passVoice(static_cast<int>(i), c, timestamp, frame.payload);
        return;
    }
}

bool Client::mediaWanted() const {
    return std::any_of(calls_.begin(), calls_.end(), [](const Call& c) {
        return (c.state & call_state::kComplete) != 0 && c.voiceFormat != 0 && c.session;
    });
}

void Client::sendVoice(int callNo, uint32_t format, uint32_t at, std::span<const uint8_t> payload,
                       TimePoint now) {
    Call& c = calls_[static_cast<size_t>(callNo)];
    if (!c.session) {
        return;
    }
    if (!c.clockStarted) {
        c.sendBase = c.session->timestampAt(now) - at;
        c.clockStarted = true;
    }
    const uint32_t timestamp = c.sendBase + at;
    if (payload.empty()) {
        return;  // silence is not sent, but its time passes
    }
    // A full frame starts the audio and marks each wrap of the 16-bit
    // timestamp that mini frames carry.
    if (!c.sending || (timestamp >> 16) != c.sentHighBits) {
        // A callee that rotates keys sends its first key just before its
        // first voice.
        if (!c.sending && c.peerTakesNewKey && c.session->encrypted() && !c.nextKeyRotation) {
            rotateKey(c, now);
        }
        c.session->send(frame_type::kVoice, format, Bytes(payload.begin(), payload.end()), now,
                        outbox_, timestamp);
        touchCall(c);
        c.sending = true;
        c.sentHighBits = timestamp >> 16;
        return;
    }
    const MiniFrame mini{c.session->localCall(), static_cast<uint16_t>(timestamp & 0xFFFF),
                         payload};
    Bytes& datagram = outbox_.add(c.session->peer());
    encodeMiniFrame(mini, datagram);
    if (!c.session->sealMini(datagram)) {
        outbox_.pop_back();  // never in clear; the peer conceals the gap
    }
}

}  // namespace tavox
