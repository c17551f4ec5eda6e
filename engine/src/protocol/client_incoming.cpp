// Calls that come in: a NEW admitted or refused, its slot, the codec chosen,
// the challenge of a server we hold a secret with, and the confirmation
// that shows the call.
#include "client.h"
#include "codec_choice.h"
#include "constants.h"

namespace tavox {

using namespace iax;

namespace {

const char* const kNoAppearanceCause = "Too many calls, we're busy!";
const char* const kNoCodecCause = "Could not negotiate common codec";

std::string orUnknown(const std::optional<std::string>& value) {
    return value && !value->empty() ? *value : std::string("unknown");
}

}  // namespace

int Client::slotForIncoming(TimePoint now, bool proven) const {
    int unconfirmed = -1;
    for (size_t i = 0; i < calls_.size(); ++i) {
        const Call& c = calls_[i];
        if (c.state != call_state::kFree) {
            continue;
        }
        if (!c.session && c.lookup == 0) {
            return static_cast<int>(i);
        }
        // A caller that has not confirmed in the grace time is likely
        // spoofed: a newer call may take its slot. One that proved nothing
        // gives way at once to one that did.
        if (c.incoming && !c.confirmed &&
            (now - c.offered >= kUnconfirmedGrace || (proven && !c.proven))) {
            unconfirmed = static_cast<int>(i);
        }
    }
    return unconfirmed;
}

void Client::refuseNew(const FullFrame& frame, size_t size, const Address& from,
                       const std::string& cause, uint8_t causeCode, TimePoint now) {
    const std::optional<uint16_t> number = allocateCallNumber();
    if (!number) {
        return;
    }
    Session session(*number, from, now);
    session.setRemoteCall(frame.sourceCall);
    Outbox unused;
    session.receive(frame, now, unused);
    // The fullest REJECT that is no larger than the NEW; the session is
    // dropped, so it is never repeated.
    Ies byCode;
    byCode.addU8(ie::kCauseCode, causeCode);
    for (const Ies& ies : {causeIes(cause, causeCode), byCode, Ies()}) {
        Bytes payload = ies.encode();
        if (kFullHeaderSize + payload.size() <= size) {
            session.send(frame_type::kIax, cmd::kReject, std::move(payload), now, outbox_);
            return;
        }
    }
}

void Client::handleIncomingNew(const FullFrame& frame, size_t size, const Address& from,
                               TimePoint now) {
    const std::optional<Ies> ies = Ies::parse(frame.payload);
    if (!ies) {
        return;
    }
    const std::optional<bool> proven = admitNew(frame, *ies, size, from, now);
    if (!proven) {
        return;
    }
    const int slot = slotForIncoming(now, *proven);
    if (slot < 0) {
        diagnose(Diagnostic::kBusy, "121", text_type::kError, now);
        refuseNew(frame, size, from, kNoAppearanceCause, cause_code::kUserBusy, now);
        return;
    }

    const uint32_t format = chooseFormat(readOffer(*ies), formatPreferences());
    if (format == 0) {
        refuseNew(frame, size, from, kNoCodecCause, cause_code::kBearerCapabilityNotAvailable, now);
        return;
    }
    // A server that encrypts must also be sure of us: its calls are
    // challenged with the secret of our registration there.
    const std::string called = ies->string(ie::kCalledNumber).value_or("");
    const Registration* encrypting = encryptingRegistrationAt(from, called);
    const uint16_t offer = ies->u16(ie::kEncryption).value_or(0);
    const bool offered = (offer & encryption::kAes128) != 0;
    if (encrypting && encrypting->encryption == TAVOX_ENCRYPTION_REQUIRE && !offered) {
        diagnose(Diagnostic::kClearCall, kClearCallRefusedText, text_type::kStatus, now);
        refuseNew(frame, size, from, kEncryptionRequiredCause, cause_code::kCallRejected, now);
        return;
    }
    const std::optional<uint16_t> number = allocateCallNumber();
    if (!number) {
        return;
    }

    // The slot is held, unshown, until the caller acknowledges the ACCEPT.
    // The ACCEPT acknowledges the NEW too, so one datagram answers one.
    Call& c = calls_[static_cast<size_t>(slot)];
    c = Call{};
    c.incoming = true;
    c.proven = *proven;
    c.offered = now;
    c.format = format;
    c.remote = orUnknown(ies->string(ie::kCallingNumber));
    c.remoteName = orUnknown(ies->string(ie::kCallingName));
    c.local = orUnknown(ies->string(ie::kCalledNumber));
    c.localContext = ies->string(ie::kCalledContext).value_or("");
    c.session.emplace(*number, from, now);
    c.session->setRemoteCall(frame.sourceCall);
    Outbox unused;
    c.session->receive(frame, now, unused);
    if (encrypting && offered && challengeIncoming(c, *encrypting, offer, true, now)) {
        return;
    }
    // A server we hold a secret with must show it knows it before its call
    // may be answered unasked; a wrong answer refuses the call.
    const Registration* account = encrypting ? encrypting : registrationAt(from, called);
    c.accountSecret = account && !account->secret.empty();
    if (c.accountSecret && challengeIncoming(c, *account, 0, false, now)) {
        return;
    }

    Ies accept;
    accept.addU32(ie::kFormat, format);
    addFormat2(accept, ie::kFormat2, format);
    c.session->send(frame_type::kIax, cmd::kAccept, accept.encode(), now, outbox_);
    touchCall(c);
}

void Client::confirmIncoming(int callNo, TimePoint now) {
    Call& c = calls_[static_cast<size_t>(callNo)];
    c.confirmed = true;
    c.state = call_state::kActive | call_state::kRinging;
    c.accepted = true;
    c.nextPing = now + options_.pingInterval;
    useFormat(c, c.format);
    c.session->send(frame_type::kControl, control::kRinging, {}, now, outbox_);
    touchCall(c);

    text("122", callNo);
    text("CB(iaxc_service_network)", callNo, text_type::kNotice);
    emitState(callNo);
    text("123", callNo);
}

}  // namespace tavox
