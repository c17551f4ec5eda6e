// One call's frames once they passed the session's sequence rules: ACCEPT,
// AUTHREQ, the peer's new key, HANGUP and REJECT, PING and LAGRQ, the
// control frames, DTMF and voice.
#include "client.h"
#include "codec_choice.h"
#include "constants.h"
#include "md5.h"

namespace tavox {

using namespace iax;

void Client::handleCallFrame(int callNo, const FullFrame& frame, TimePoint now) {
    Call& c = calls_[static_cast<size_t>(callNo)];
    touchCall(c);
    Session& session = *c.session;
    switch (frame.type) {
        // Every path in this inner switch returns, so an IAX frame never falls through into the
        // control cases.
        case frame_type::kIax: {
            const std::optional<Ies> ies = Ies::parse(frame.payload);
            switch (frame.subclass) {
                case cmd::kAccept:
                    // For an outgoing call, acceptClear may hang up when encryption is required
                    // but the session is clear, and it then returns false.
                    if (!c.incoming && !acceptClear(callNo, now)) {
                        return;
                    }
                    if (ies) {
                        // FORMAT is used first, then FORMAT2 narrowed to 32 bits; if the result is
                        // 0, the format set earlier in c.format is kept.
                        const uint32_t format = ies->u32(ie::kFormat)
                                                    .value_or(static_cast<uint32_t>(
                                                        format2(*ies, ie::kFormat2).value_or(0)));
                        if (format != 0) {
                            c.format = format;
                        }
                    }
                    // useFormat runs even when the ACCEPT carries no readable IEs, so the media
                    // side still gets the call's format.
                    useFormat(c, c.format);
                    c.accepted = true;
                    c.nextPing = now + options_.pingInterval;
                    // The program learns that the server has the call: the
                    // far end may take long to ring.
                    if (!c.incoming) {
                        emitState(callNo, call_state::kAccepted);
                    }
                    return;
                case cmd::kAuthReq: {
                    // A payload that cannot be parsed gives methods 0 and no challenge, so the
                    // call is refused like one asking for a plain-text password.
                    const uint16_t methods = ies ? ies->u16(ie::kAuthMethods).value_or(0) : 0;
                    const std::optional<std::string> challenge =
                        ies ? ies->string(ie::kChallenge) : std::nullopt;
                    if ((methods & auth_method::kMd5) == 0 || !challenge) {
                        text("Call refused: the server asks for the password in plain text", callNo,
                             text_type::kError);
                        text("108", callNo);
                        hangUp(callNo, "Authentication method not supported",
                               cause_code::kCallRejected, now);
                        return;
                    }
                    // acceptClear is checked only once MD5 is possible, so a call that must be
                    // encrypted is hung up before any answer is sent.
                    if (!acceptClear(callNo, now)) {
                        return;
                    }
                    Ies reply;
                    reply.addString(ie::kMd5Result, md5Answer(*challenge, c.secret));
                    session.send(frame_type::kIax, cmd::kAuthRep, reply.encode(), now, outbox_);
                    // keyOnAgreement has already switched the session to encryption when this
                    // AUTHREQ arrived, so the program learns of the encrypted state here.
                    if (session.encrypted()) {
                        emitState(callNo);
                    }
                    return;
                }
                case cmd::kRtKey: {
                    // The peer's frames come with a new key from now on.
                    const Bytes* key = ies ? ies->raw(ie::kChallenge) : nullptr;
                    // A key of any other length is ignored, and the old receive key stays in use.
                    if (key && key->size() == kKeyBytes) {
                        Key next{};
                        std::copy(key->begin(), key->end(), next.begin());
                        session.takeReceiveKey(next);
                    }
                    return;
                }
                case cmd::kHangup:
                    text("107", callNo);
                    reportCause(callNo, ies);
                    // The peer has already ended the call, so the slot is freed at once without a
                    // hangUp of our own.
                    freeCall(callNo);
                    return;
                case cmd::kReject:
                    text("108", callNo);
                    reportCause(callNo, ies);
                    freeCall(callNo);
                    return;
                case cmd::kInval:
                    // The peer no longer knows the call.
                    text("107", callNo);
                    freeCall(callNo);
                    return;
                case cmd::kPing:
                    // The PONG echoes the PING's timestamp as its last argument, so the peer can
                    // measure the round trip; LAGRP below works the same way.
                    session.send(frame_type::kIax, cmd::kPong, {}, now, outbox_, frame.timestamp);
                    return;
                case cmd::kLagRq:
                    session.send(frame_type::kIax, cmd::kLagRp, {}, now, outbox_, frame.timestamp);
                    return;
                case cmd::kTxReq:
                    // Media stays on the server path.
                    session.send(frame_type::kIax, cmd::kTxRej, {}, now, outbox_);
                    return;
                case cmd::kQuelch:
                case cmd::kUnquelch:
                    peerQuelch(c, frame.subclass == cmd::kQuelch);
                    return;
                // These replies and notices are accepted in silence, while an unknown subclass
                // below is reported as "111".
                case cmd::kPong:
                case cmd::kLagRp:
                case cmd::kTxRel:
                case cmd::kTxReady:
                case cmd::kTxRej:
                case cmd::kTxCnt:
                case cmd::kTxAcc:
                case cmd::kUnsupport:
                case cmd::kMwi:
                case cmd::kVnak:
                    return;
                default:
                    text("111", callNo);
                    return;
            }
        }
        case frame_type::kControl:
            switch (frame.subclass) {
                case control::kRinging:
                    // Once the call is complete, a late RINGING changes nothing.
                    if ((c.state & call_state::kComplete) == 0) {
                        c.state |= call_state::kRinging;
                        text("109", callNo);
                        emitState(callNo);
                    }
                    return;
                case control::kAnswer:
                    // ANSWER clears the ringing bit and sets complete, while keeping the other
                    // state bits.
                    c.state = (c.state & ~call_state::kRinging) | call_state::kComplete;
                    text("110", callNo);
                    emitState(callNo);
                    return;
                case control::kBusy:
                    text("108", callNo);
                    // The cause is reported before hangUp, so the program learns why the call
                    // ended.
                    reportCause(callNo, cause_code::kUserBusy, {});
                    hangUp(callNo, "Busy", cause_code::kUserBusy, now);
                    return;
                case control::kCongestion:
                    text("108", callNo);
                    reportCause(callNo, cause_code::kNoCircuitAvailable, {});
                    hangUp(callNo, "Congestion", cause_code::kNoCircuitAvailable, now);
                    return;
                case control::kHangup:
                    text("107", callNo);
                    // Unlike an IAX HANGUP, a control HANGUP goes through hangUp with normal
                    // clearing rather than freeing the slot at once.
                    hangUp(callNo, kHangupCause, cause_code::kNormalClearing, now);
                    return;
                case control::kHold:
                case control::kUnhold:
                    peerHold(callNo, frame.subclass == control::kHold);
                    return;
                default:
                    return;  // progress, proceeding, stop sounds ...
            }
        case frame_type::kDtmfEnd:
            // One digit for a BEGIN and END pair, or an END alone: the BEGIN
            // only tells that a digit is under way.
            text("DTMF" + std::to_string(frame.subclass), callNo);
            return;
        case frame_type::kVoice:
            // For voice, the subclass carries the frame's format, which handleVoice may adopt as a
            // codec change.
            handleVoice(callNo, frame.subclass, frame.timestamp, frame.payload);
            return;
        default:
            return;  // DTMF begin, text, comfort noise ...
    }
}

}  // namespace tavox
