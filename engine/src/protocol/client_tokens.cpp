// Call tokens of calls that come in: a NEW gets a token back, statelessly,
// and takes a slot only when it returns with it from the same address and
// port; a server that requires tokens has a NEW without one refused.
#include "client.h"
#include "constants.h"

namespace tavox {

using namespace iax;

namespace {

constexpr auto kNoCallTokenCause = "Call token required";

}  // namespace

bool Client::callTokensRequiredFrom(const Address& from) const {
    // Only a server we registered with is known by its address; a peer
    // that is none may still call without a token, but proves nothing.
    return std::any_of(registrations_.begin(), registrations_.end(), [&](const Registration& r) {
        return r.lookup == 0 && r.server == from && r.callTokens;
    });
}

bool Client::callVerified(int callNo) const {
    if (callNo < 0 || callNo >= static_cast<int>(calls_.size())) {
        return false;
    }
    const Call& c = calls_[static_cast<size_t>(callNo)];
    return c.state != call_state::kFree && c.incoming && c.confirmed && c.proven &&
           (!c.accountSecret || c.verified);
}

std::optional<bool> Client::admitNew(const FullFrame& frame, const Ies& ies, size_t size,
                                     const Address& from, TimePoint now) {
    const Bytes* token = ies.raw(ie::kCallToken);
    if (token && !token->empty() && callTokens_.valid(*token, from, now)) {
        return true;
    }
    if (token) {
        // Asked for, or stale, forged or given to another address: a fresh
        // one, to the source address only, so a spoofer never sees it.
        sendCallToken(frame, size, from, now);
        return std::nullopt;
    }
    if (callTokensRequiredFrom(from)) {
        diagnose(Diagnostic::kNoCallToken, kNoCallTokenText, text_type::kStatus, now);
        refuseNew(frame, size, from, kNoCallTokenCause, cause_code::kCallRejected, now);
        return std::nullopt;
    }
    return false;
}

void Client::sendCallToken(const FullFrame& frame, size_t size, const Address& from,
                           TimePoint now) {
    // No call is opened: source call 0, sent once, acknowledging the NEW.
    FullFrame reply;
    reply.sourceCall = 0;
    reply.destCall = frame.sourceCall;
    reply.timestamp = frame.timestamp;
    reply.oseq = 0;
    reply.iseq = static_cast<uint8_t>(frame.oseq + 1);
    reply.type = frame_type::kIax;
    reply.subclass = cmd::kCallToken;
    Ies ies;
    ies.add(ie::kCallToken, callTokens_.issue(from, now));
    reply.payload = ies.encode();
    // Into the outbox's own storage, which voice reuses later.
    Bytes& encoded = outbox_.add(from);
    encodeFullFrame(reply, encoded);
    // Never more bytes back than came in: no use as an amplifier.
    if (encoded.size() > size) {
        outbox_.pop_back();
    }
}

void Client::handleCallToken(const FullFrame& frame, const Ies& ies, const Address& from,
                             TimePoint now) {
    const Bytes* token = ies.raw(ie::kCallToken);
    if (!token || token->empty()) {
        return;
    }
    for (Registration& reg : registrations_) {
        if (reg.session && reg.session->localCall() == frame.destCall &&
            reg.session->peer() == from && reg.session->remoteCall() == 0) {
            reg.resendWithToken(*token, now, outbox_);
            touchRegistration(reg);
            return;
        }
    }
    for (Call& c : calls_) {
        if (c.session && !c.incoming && c.session->localCall() == frame.destCall &&
            c.session->peer() == from && c.session->remoteCall() == 0) {
            Ies request = c.request;
            request.add(ie::kCallToken, *token);
            c.session->restart();
            c.session->send(frame_type::kIax, cmd::kNew, request.encode(), now, outbox_);
            touchCall(c);
            return;
        }
    }
}

}  // namespace tavox
