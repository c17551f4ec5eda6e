// Calls: calls from clients (AUTHREQ, codec, ACCEPT), the test extensions,
// calls the server places to registered users, and the bridge between two
// legs (signalling, voice and DTMF relayed; transfer).
#include <bit>

#include "protocol/constants.h"
#include "protocol/md5.h"
#include "server.h"
#include "tone.h"

namespace iaxserver {

using namespace tavox::iax;

namespace {

const char* const kNoAuthority = "No authority found";
constexpr uint8_t kNoAuthorityCode = 50;
const char* const kNoCodec = "Could not negotiate common codec";
const char* const kNoExtension = "No such extension";
// Paired with kNoExtension in every hangUp here: in onAuthenticated when the called number is
// neither an extension nor a registered user, and in connect when the destination cannot be
// reached.
constexpr uint8_t kNoExtensionCode = 1;  // unallocated number
const char* const kCallRejected = "Call rejected";
const char* const kNormalClearing = "Normal clearing";
const char* const kUserBusy = "User busy";
const char* const kTransferred = "Transferred";

// After extension 602 sends BUSY, the leg gets this long to hang up before the server ends it with
// "User busy".
constexpr std::chrono::seconds kBusyHangupDelay{2};
// Extension 605 answers at once and then hangs up with normal clearing after this delay.
constexpr std::chrono::seconds kHangupSoonDelay{1};
// A late voice timer sends the frames it missed, unless it is this far behind.
constexpr std::chrono::milliseconds kMaxToneCatchUp{200};

// The codecs the server takes: it only relays or echoes them (and makes the
// tone in the G.711 ones), so any of these will do.
constexpr uint32_t kServerFormats = format::kUlaw | format::kAlaw | format::kGsm | format::kSpeex;

// Keeps the caller's preferred format when it is a single bit the server takes. Otherwise it picks
// the lowest bit of the usable capability: usable & (~usable + 1) isolates that bit, so 0b1100
// gives 0b0100. A capability of 0 counts as an offer of the preferred format alone. A result of 0
// means no common codec, and onAuthenticated then rejects the call.
uint32_t chooseFormat(uint32_t preferred, uint32_t capability) {
    if (capability == 0) {
        capability = preferred;  // an offer of one format only
    }
    const uint32_t usable = capability & kServerFormats;
    // A preferred value with several bits set is not a single choice, so it falls through to the
    // capability pick.
    if (std::has_single_bit(preferred) && (preferred & usable) != 0) {
        return preferred;
    }
    return usable & (~usable + 1);
}

// A printable, non-space ASCII digit is logged as that character, for example 0x35 as "5". Any
// other value is logged as its decimal number.
std::string digitText(uint32_t digit) {
    if (digit > ' ' && digit < 0x7F) {
        return std::string(1, static_cast<char>(digit));
    }
    return std::to_string(digit);
}

}  // namespace

// Scenarios are looked up first, so a scenario configured under one of the numbers 600 to 605
// takes that number over from the built-in extension.
std::optional<Server::Extension> Server::extensionFor(std::string_view number) const {
    if (config_.scenarios.contains(std::string(number))) {
        return Extension::Scripted;
    }
    if (number == "600") {
        return Extension::Echo;
    }
    if (number == "601") {
        return Extension::ToneDtmf;
    }
    if (number == "602") {
        return Extension::Busy;
    }
    if (number == "603") {
        return Extension::Reject;
    }
    if (number == "604") {
        return Extension::RingForever;
    }
    if (number == "605") {
        return Extension::HangupSoon;
    }
    return std::nullopt;
}

// --- ending legs -------------------------------------------------------------

void Server::hangUp(Leg& leg, const std::string& cause, uint8_t causeCode, TimePoint now,
                    bool rejectIfUnanswered) {
    // A leg already Closing is left alone. Together with endPartner clearing both partner links
    // first, this stops the mutual hang-ups from running twice.
    if (leg.state == State::Closing) {
        return;
    }
    // REJECT answers a NEW we have not answered; anything later is a HANGUP.
    const bool reject = rejectIfUnanswered && leg.kind == Kind::Inbound && leg.state != State::Up;
    if (reject) {
        log("reject " + printable(leg.user) + " " + printable(cause, true));
    } else {
        log("hangup " + printable(leg.user));
    }
    // The REJECT or HANGUP carries the cause text and code as IEs.
    close(leg, reject ? cmd::kReject : cmd::kHangup, causeIes(cause, causeCode), now);
    endPartner(leg, cause, causeCode, reject, now);
}

// The peer has already ended this leg, so it is retired without sending it a HANGUP. Only the
// partner, if any, gets one.
void Server::peerEnded(Leg& leg, const std::string& cause, uint8_t causeCode, bool rejected,
                       TimePoint now) {
    if (leg.state == State::Closing) {
        return;
    }
    if (rejected) {
        log("reject " + printable(leg.user) + " " + printable(cause, true));
    } else {
        log("hangup " + printable(leg.user));
    }
    retire(leg, now);
    endPartner(leg, cause, causeCode, rejected, now);
}

// Both partner links are cleared before the partner is hung up, so the partner's own endPartner
// finds no partner and does not come back to this leg.
void Server::endPartner(Leg& leg, const std::string& cause, uint8_t causeCode, bool rejected,
                        TimePoint now) {
    Leg* const partner = partnerOf(leg);
    leg.partner.reset();
    if (!partner) {
        return;
    }
    partner->partner.reset();
    // A caller not yet answered hears the callee's REJECT as a REJECT.
    hangUp(*partner, cause, causeCode, now, rejected);
}

// --- calls from clients ------------------------------------------------------

void Server::startInbound(Leg& leg, const Ies& ies, TimePoint now) {
    // Any IE the NEW lacks is taken as empty or 0. A username IE that is empty leaves leg.user
    // unchanged.
    leg.kind = Kind::Inbound;
    leg.called = ies.string(ie::kCalledNumber).value_or("");
    leg.offeredFormat = ies.u32(ie::kFormat).value_or(0);
    leg.offeredCapability = ies.u32(ie::kCapability).value_or(0);
    leg.encryptionOffer = ies.u16(ie::kEncryption).value_or(0);
    const std::optional<std::string> user = ies.string(ie::kUsername);
    if (user && !user->empty()) {
        leg.user = *user;
    }
    // Guests skip the challenge, but only toward extensions. A guest calling a registered user is
    // rejected with "No authority found".
    if (user && config_.guests.contains(*user)) {
        if (!extensionFor(leg.called)) {
            hangUp(leg, kNoAuthority, kNoAuthorityCode, now, true);
            return;
        }
        onAuthenticated(leg, now);
        return;
    }
    // An unknown or missing user is rejected at once, without a challenge.
    if (!user || !config_.users.contains(*user)) {
        hangUp(leg, kNoAuthority, kNoAuthorityCode, now, true);
        return;
    }
    const bool encrypt = agreesToEncrypt(leg);
    // The AUTHREQ goes in clear; the caller's answer, and all after it, not.
    sendChallenge(leg, cmd::kAuthReq, now, encrypt ? encryption::kAes128 : 0);
    if (encrypt) {
        // Keeps the last queued datagram, the AUTHREQ that sendChallenge just queued, as the clear
        // copy of the challenge before the leg is keyed.
        leg.clearChallenge = outbox_.back().bytes;
        keyInbound(leg);
    }
}

void Server::onAuthenticated(Leg& leg, TimePoint now) {
    // Clears whatever timer the challenge stage left before the call goes ahead.
    leg.timer = Timer::None;
    log("call " + printable(leg.user) + " -> " + printable(leg.called));
    leg.format = chooseFormat(leg.offeredFormat, leg.offeredCapability);
    // The codec is settled before the destination is checked. A caller with no common format gets
    // the bearer-capability REJECT even when it dialled a number that does not exist.
    if (leg.format == 0) {
        hangUp(leg, kNoCodec, cause_code::kBearerCapabilityNotAvailable, now, true);
        return;
    }
    const std::optional<Extension> extension = extensionFor(leg.called);
    // A user number is reachable only if it is configured and registeredAddress finds it
    // registered at this moment.
    if (!extension && !(config_.users.contains(leg.called) && registeredAddress(leg.called, now))) {
        hangUp(leg, kNoExtension, kNoExtensionCode, now, true);
        return;
    }
    if (extension == Extension::Reject) {
        hangUp(leg, kCallRejected, cause_code::kCallRejected, now, true);
        return;
    }
    // When prepareScripted returns false, nothing more is sent from here: no ACCEPT and no
    // connect.
    if (extension == Extension::Scripted && !prepareScripted(leg, now)) {
        return;
    }
    Ies accept;
    accept.addU32(ie::kFormat, leg.format);
    leg.session.send(frame_type::kIax, cmd::kAccept, accept.encode(), now, outbox_);
    // The ACCEPT puts the leg in Early. connect, with answered false, then lets the extension ring
    // or answer, or places the call to the callee.
    leg.state = State::Early;
    leg.nextPing = now + kPingInterval;
    connect(leg, leg.called, false, now);
}

// Connects a leg that has no partner to an extension or a registered user.
void Server::connect(Leg& leg, const std::string& destination, bool answered, TimePoint now) {
    // Resets the extension, timer and tone, so a leg taken over after a transfer drops whatever
    // its former destination had set up.
    leg.called = destination;
    leg.extension = Extension::None;
    leg.timer = Timer::None;
    leg.nextTone.reset();
    if (const std::optional<Extension> extension = extensionFor(destination)) {
        startExtension(leg, *extension, answered, now);
        return;
    }
    if (config_.users.contains(destination)) {
        // The callee is offered the caller's chosen format as both format and capability. The two
        // legs are then linked in both directions by their local call numbers.
        if (Leg* const callee =
                placeCall(destination, leg.user, leg.user, leg.format, leg.format, now)) {
            callee->partner = leg.session.localCall();
            leg.partner = callee->session.localCall();
            return;
        }
    }
    // Reached for a destination that is neither an extension nor a configured user, or a
    // configured user that placeCall could not reach because it is not registered.
    hangUp(leg, kNoExtension, kNoExtensionCode, now, true);
}

void Server::answer(Leg& leg, TimePoint now) {
    leg.session.send(frame_type::kControl, control::kAnswer, {}, now, outbox_);
    leg.state = State::Up;
    log("answer " + printable(leg.called));
}

// An extension starts on a new call (answered = false) or takes over a leg
// that was answered already (after a transfer): then it skips RINGING/ANSWER.
void Server::startExtension(Leg& leg, Extension extension, bool answered, TimePoint now) {
    leg.extension = extension;
    // Sends RINGING only on a new call. A transferred leg, already answered, never hears it.
    const auto ring = [&] {
        if (!answered) {
            leg.session.send(frame_type::kControl, control::kRinging, {}, now, outbox_);
        }
    };
    switch (extension) {
        case Extension::Echo:
            // Echo rings, and onTimerDue answers it after kRingTime. Once the leg is Up, onVoice
            // sends its voice straight back.
            ring();
            if (!answered) {
                leg.timer = Timer::Answer;
                leg.timerAt = now + kRingTime;
            }
            return;
        case Extension::ToneDtmf:
            if (!answered) {
                answer(leg, now);
            }
            // The tone starts only in a format that toneFormat accepts. In any other format the
            // call is answered and stays silent, though DTMF is still echoed.
            if (toneFormat(leg.format)) {
                // Makes the first tone frame due right away.
                leg.nextTone = now;
            }
            return;
        case Extension::Busy:
            ring();
            // Busy rings for kRingTime and never answers. onTimerDue then sends BUSY and arms the
            // HangUp timer.
            leg.timer = Timer::Busy;
            leg.timerAt = now + kRingTime;
            return;
        case Extension::Reject:
            hangUp(leg, kCallRejected, cause_code::kCallRejected, now, true);
            return;
        case Extension::RingForever:
            ring();
            return;
        case Extension::HangupSoon:
            if (!answered) {
                answer(leg, now);
            }
            leg.timer = Timer::HangUp;
            leg.timerAt = now + kHangupSoonDelay;
            leg.timerCause = kNormalClearing;
            leg.timerCauseCode = cause_code::kNormalClearing;
            return;
        case Extension::Scripted:
            if (answered) {
                leg.extension = Extension::Echo;  // a transfer skips the script
                return;
            }
            // Starts the script from its first step. runScript continues it, and the Script timer
            // brings it back to runScript later.
            leg.scriptStep = 0;
            runScript(leg, now);
            return;
        case Extension::None:
            return;
    }
}

void Server::onTimerDue(Leg& leg, TimePoint now) {
    // The timer is cleared before acting, so an action can arm a new one, as Busy does with
    // HangUp.
    const Timer timer = leg.timer;
    leg.timer = Timer::None;
    switch (timer) {
        case Timer::Answer:
            answer(leg, now);
            return;
        case Timer::Busy:
            leg.session.send(frame_type::kControl, control::kBusy, {}, now, outbox_);
            log("busy " + printable(leg.called));
            // The caller should hang up now; if it does not, the server does.
            leg.timer = Timer::HangUp;
            leg.timerAt = now + kBusyHangupDelay;
            leg.timerCause = kUserBusy;
            leg.timerCauseCode = cause_code::kUserBusy;
            return;
        case Timer::HangUp:
            hangUp(leg, leg.timerCause, leg.timerCauseCode, now);
            return;
        case Timer::GiveUp:
            retire(leg, now);  // the challenge was never answered
            return;
        case Timer::Script:
            runScript(leg, now);
            return;
        case Timer::None:
            return;
    }
}

// --- calls the server places -------------------------------------------------

Server::Leg* Server::placeCall(const std::string& callee, const std::string& callingNumber,
                               const std::string& callingName, uint32_t format, uint32_t capability,
                               TimePoint now) {
    // Returns nullptr when the callee is not registered. connect then rejects the caller with "No
    // such extension".
    const std::optional<Address> address = registeredAddress(callee, now);
    if (!address) {
        return nullptr;
    }
    Leg& leg = addLeg(Kind::Outbound, *address, now);
    leg.state = State::Calling;
    leg.user = callee;
    leg.called = callee;
    leg.format = format;
    Ies ies;
    ies.addU16(ie::kVersion, kProtocolVersion);
    ies.addString(ie::kCalledNumber, callee);
    ies.addString(ie::kCallingNumber, callingNumber);
    ies.addString(ie::kCallingName, callingName);
    ies.addU32(ie::kFormat, format);
    ies.addU32(ie::kCapability, capability);
    if (const uint16_t offer = encryptionOfferFor(callee); offer != 0) {
        ies.addU16(ie::kEncryption, offer);
    }
    // The saved request is copied before the call token IE is added, so leg.request never holds
    // that IE.
    leg.request = ies;
    if (options_.callTokens) {
        ies.addEmpty(ie::kCallToken);  // a phone that wants proof of us sends a token
    }
    leg.session.send(frame_type::kIax, cmd::kNew, ies.encode(), now, outbox_);
    return &leg;
}

// --- frames of a call --------------------------------------------------------

void Server::onCallFrame(Leg& leg, const FullFrame& frame, const Ies& ies, TimePoint now) {
    // Until the challenge is answered, only an IAX AUTHREP or HANGUP counts. Every other frame on
    // the leg is dropped.
    if (leg.state == State::Challenged) {
        if (frame.type != frame_type::kIax) {
            return;
        }
        if (frame.subclass == cmd::kAuthRep) {
            // A user who requires encryption gets the challenge either way,
            // and the REJECT only after answering it, as with Asterisk.
            if (authenticated(leg.user, leg.challenge, ies) && !encryptionMissing(leg)) {
                if (leg.session.encrypted()) {
                    log("encrypted " + printable(leg.user));
                }
                onAuthenticated(leg, now);
            } else {
                hangUp(leg, kNoAuthority, kNoAuthorityCode, now, true);
            }
        } else if (frame.subclass == cmd::kHangup) {
            peerEnded(leg, kNormalClearing, cause_code::kNormalClearing, false, now);
        }
        return;
    }
    switch (frame.type) {
        case frame_type::kIax:
            onIaxFrame(leg, frame, ies, now);
            return;
        case frame_type::kControl:
            onControlFrame(leg, frame.subclass, now);
            return;
        case frame_type::kVoice:
            // Voice counts only in Early or Up. The last received timestamp and format are
            // recorded before the voice is relayed or echoed.
            if (leg.state == State::Early || leg.state == State::Up) {
                leg.rxVoiceTimestamp = frame.timestamp;
                leg.rxVoiceFormat = frame.subclass;
                onVoice(leg, Voice{true, frame.timestamp, frame.subclass, frame.payload}, now);
            }
            return;
        case frame_type::kDtmfEnd:
            onDtmf(leg, frame.subclass, now);
            return;
        default:
            return;  // DTMF begin, text, comfort noise ...: acknowledged, ignored
    }
}

void Server::onIaxFrame(Leg& leg, const FullFrame& frame, const Ies& ies, TimePoint now) {
    switch (frame.subclass) {
        case cmd::kAccept:
            // ACCEPT matters only for a call the server placed that is still Calling. A repeated
            // ACCEPT changes nothing.
            if (leg.kind == Kind::Outbound && leg.state == State::Calling) {
                if (encryptionMissing(leg)) {
                    hangUp(leg, kNoAuthority, kNoAuthorityCode, now);
                    return;
                }
                leg.state = State::Early;
                // Takes the format the phone accepted, or keeps the one offered if its ACCEPT
                // names none.
                leg.format = ies.u32(ie::kFormat).value_or(leg.format);
                leg.nextPing = now + kPingInterval;
            }
            return;
        case cmd::kAuthReq: {
            // The callee's phone wants proof: the server knows its secret.
            if (leg.kind != Kind::Outbound || leg.state != State::Calling) {
                return;
            }
            const auto user = config_.users.find(leg.user);
            const std::optional<std::string> challenge = ies.string(ie::kChallenge);
            const uint16_t methods = ies.u16(ie::kAuthMethods).value_or(0);
            if (user == config_.users.end() || !challenge || (methods & auth_method::kMd5) == 0) {
                hangUp(leg, kNoAuthority, kNoAuthorityCode, now);
                return;
            }
            // Keyed before the AUTHREP, which then goes encrypted.
            if (!keyOutbound(leg, ies, *challenge)) {
                hangUp(leg, kNoAuthority, kNoAuthorityCode, now);
                return;
            }
            Ies reply;
            reply.addString(ie::kMd5Result, md5Answer(*challenge, user->second.secret));
            leg.session.send(frame_type::kIax, cmd::kAuthRep, reply.encode(), now, outbox_);
            if (leg.session.encrypted()) {
                log("encrypted " + printable(leg.user));
            }
            return;
        }
        case cmd::kHangup:
        case cmd::kInval:  // the peer no longer knows the call
            peerEnded(leg, ies.string(ie::kCause).value_or(kNormalClearing),
                      ies.u8(ie::kCauseCode).value_or(cause_code::kNormalClearing), false, now);
            return;
        case cmd::kReject:
            peerEnded(leg, ies.string(ie::kCause).value_or(kCallRejected),
                      ies.u8(ie::kCauseCode).value_or(cause_code::kCallRejected), true, now);
            return;
        case cmd::kPing:
            // The PONG, like the LAGRP below, carries the request's timestamp back.
            leg.session.send(frame_type::kIax, cmd::kPong, {}, now, outbox_, frame.timestamp);
            return;
        case cmd::kLagRq:
            leg.session.send(frame_type::kIax, cmd::kLagRp, {}, now, outbox_, frame.timestamp);
            return;
        case cmd::kTransfer:
            onTransfer(leg, ies, now);
            return;
        case cmd::kRtKey:
            takeKey(leg, ies);
            return;
        default:
            return;
    }
}

void Server::onControlFrame(Leg& leg, uint32_t subclass, TimePoint now) {
    if (subclass == control::kHangup) {
        peerEnded(leg, kNormalClearing, cause_code::kNormalClearing, false, now);
        return;
    }
    // Progress reports matter only from a phone the server called.
    if (leg.kind != Kind::Outbound) {
        return;
    }
    Leg* const partner = partnerOf(leg);
    switch (subclass) {
        case control::kRinging:
            // RINGING after the answer is ignored. It is passed on to a partner only while that
            // partner is not yet Up.
            if (leg.state == State::Up) {
                return;
            }
            log("ringing " + printable(leg.user));
            if (partner && partner->state != State::Up) {
                partner->session.send(frame_type::kControl, control::kRinging, {}, now, outbox_);
            }
            return;
        case control::kAnswer:
            if (leg.state == State::Up) {
                return;
            }
            // nextPing is set here only on a direct answer from Calling. From Early it was already
            // set when the ACCEPT came.
            if (leg.state == State::Calling) {
                leg.nextPing = now + kPingInterval;
            }
            leg.state = State::Up;
            log("answer " + printable(leg.user));
            if (partner) {
                // The partner is answered only once, even if this leg's ANSWER arrives more than
                // once.
                if (partner->state != State::Up) {
                    partner->session.send(frame_type::kControl, control::kAnswer, {}, now, outbox_);
                    partner->state = State::Up;
                }
            } else {
                leg.extension = Extension::Echo;  // a call placed from stdin
            }
            return;
        case control::kBusy:
        case control::kCongestion:
            log("busy " + printable(leg.user));
            if (partner) {
                // With a partner, BUSY or CONGESTION is passed on under the same subclass and the
                // partner is left to hang up. Without one, the server hangs up this leg itself.
                partner->session.send(frame_type::kControl, subclass, {}, now, outbox_);
            } else {
                hangUp(leg, kUserBusy, cause_code::kUserBusy, now);
            }
            return;
        default:
            return;
    }
}

// Worked case: A and B are bridged and Up, and A sends TRANSFER to 600. B is connected to echo
// with answered true, so it gets no RINGING or ANSWER, and A is hung up as "Transferred". Had B
// not been Up, B would be hung up as well.
void Server::onTransfer(Leg& leg, const Ies& ies, TimePoint now) {
    const std::optional<std::string> destination = ies.string(ie::kCalledNumber);
    if (leg.state != State::Up || !destination || destination->empty()) {
        return;
    }
    log("transfer " + printable(leg.user) + " -> " + printable(*destination));
    Leg* const other = partnerOf(leg);
    // Both links are cleared first, so the hangUp of this leg below does not end the other leg as
    // well.
    leg.partner.reset();
    if (other) {
        other->partner.reset();
        if (other->state == State::Up) {
            connect(*other, *destination, true, now);
        } else {
            hangUp(*other, kTransferred, cause_code::kNormalClearing, now);
        }
    }
    hangUp(leg, kTransferred, cause_code::kNormalClearing, now);
}

// --- media -------------------------------------------------------------------

void Server::onVoice(Leg& leg, const Voice& voice, TimePoint now) {
    // A bridged leg forwards its voice only once the partner is Early or Up, and drops it before
    // that. An unbridged leg echoes voice only on Echo or Scripted, and only once it is Up.
    if (Leg* const partner = partnerOf(leg)) {
        if (partner->state == State::Early || partner->state == State::Up) {
            sendVoice(*partner, voice, now);
        }
        return;
    }
    const bool echoes = leg.extension == Extension::Echo || leg.extension == Extension::Scripted;
    if (echoes && leg.state == State::Up) {
        sendVoice(leg, voice, now);
    }
}

void Server::sendVoice(Leg& leg, const Voice& voice, TimePoint now) {
    rotateKeyBeforeVoice(leg, now);
    // A mini frame means "same format as before": the first voice frame, and
    // any frame in a new format, must be a full frame.
    if (voice.full || !leg.sentFullVoice || voice.format != leg.txVoiceFormat) {
        leg.session.send(frame_type::kVoice, voice.format,
                         Bytes(voice.payload.begin(), voice.payload.end()), now, outbox_,
                         voice.timestamp);
        leg.sentFullVoice = true;
        leg.txVoiceFormat = voice.format;
    } else {
        MiniFrame mini;
        mini.sourceCall = leg.session.localCall();
        // A mini frame keeps just the low 16 bits of the timestamp, so 70000 goes out as 4464.
        mini.timestamp = static_cast<uint16_t>(voice.timestamp);
        mini.payload = voice.payload;
        Bytes bytes = encodeMiniFrame(mini);
        if (leg.session.sealMini(bytes)) {  // never in clear on an encrypted leg
            outbox_.push_back({leg.session.peer(), std::move(bytes)});
        }
    }
    // sendTone counts the next tone timestamp on from this value.
    leg.txVoiceTimestamp = voice.timestamp;
}

void Server::sendTone(Leg& leg, TimePoint now) {
    const Bytes& payload = toneFrame(leg.format);
    // Each pass of the loop below sends one frame and moves nextTone on by one interval. A timer
    // that fires exactly two intervals late therefore sends three frames. Anything more than
    // kMaxToneCatchUp late sends a single frame instead.
    if (now - *leg.nextTone > kMaxToneCatchUp) {
        *leg.nextTone = now;  // too late to catch up: start afresh
    }
    constexpr auto kStep = static_cast<uint32_t>(kVoiceInterval.count());
    while (*leg.nextTone <= now) {
        // Later frames step on from the last sent timestamp by the interval's count. The very
        // first frame takes the session's clock.
        const uint32_t ts =
            leg.sentFullVoice ? leg.txVoiceTimestamp + kStep : leg.session.timestampAt(now);
        // Mini frames carry 16 timestamp bits: a full frame marks each wrap.
        const bool full = !leg.sentFullVoice || (ts >> 16) != (leg.txVoiceTimestamp >> 16);
        sendVoice(leg, Voice{full, ts, leg.format, payload}, now);
        *leg.nextTone += kVoiceInterval;
    }
}

void Server::onDtmf(Leg& leg, uint32_t digit, TimePoint now) {
    // A digit is handled only in Early or Up. It is forwarded to a partner, or sent back on
    // extension 601, and on any other extension it is only logged.
    if (leg.state != State::Early && leg.state != State::Up) {
        return;
    }
    log("dtmf " + printable(leg.user) + " " + digitText(digit));
    if (Leg* const partner = partnerOf(leg)) {
        partner->session.send(frame_type::kDtmfEnd, digit, {}, now, outbox_);
    } else if (leg.extension == Extension::ToneDtmf) {
        leg.session.send(frame_type::kDtmfEnd, digit, {}, now, outbox_);
    }
}

}  // namespace iaxserver
