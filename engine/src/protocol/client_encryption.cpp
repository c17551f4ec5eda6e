// Encrypted calls: the offer in our NEW, the agreement in a server's
// AUTHREQ, the challenge of a server's call to us, and key rotation.
#include <openssl/crypto.h>

#include "client.h"
#include "constants.h"
#include "md5.h"

namespace tavox {

using namespace iax;

namespace {

// Long enough that a caller cannot hope to have seen it before.
constexpr uint32_t kChallengeDigits = 999'999'999;
constexpr auto kWrongAnswerCause = "No authority found";

}  // namespace

const Registration* Client::encryptingRegistrationAt(const Address& from,
                                                     const std::string& called) const {
    // Two accounts on one server: the one the call is for, when it says so.
    const Registration* found = nullptr;
    for (const Registration& reg : registrations_) {
        if (reg.lookup == 0 && reg.server == from && reg.encryption != TAVOX_ENCRYPTION_OFF) {
            if (reg.user == called) {
                return &reg;
            }
            found = found ? found : &reg;
        }
    }
    return found;
}

const Session* Client::encryptedSessionFor(std::span<const uint8_t> datagram,
                                           const Address& from) const {
    // Every datagram passes here: a phone that never asked for encryption
    // has no encrypted session to look for.
    if (!serverRules_.encryptionAsked()) {
        return nullptr;
    }
    const std::optional<CallNumbers> numbers = peekCallNumbers(datagram);
    if (!numbers) {
        return nullptr;
    }
    const auto ours = [&](const Session& s) {
        if (!s.encrypted() || !(s.peer() == from)) {
            return false;
        }
        if (!numbers->full) {
            return s.remoteCall() == numbers->sourceCall;
        }
        return s.localCall() == numbers->destCall &&
               (s.remoteCall() == 0 || s.remoteCall() == numbers->sourceCall);
    };
    for (const Call& c : calls_) {
        if (c.session && ours(*c.session)) {
            return &*c.session;
        }
    }
    if (numbers->full) {
        for (const Closing& c : closing_) {
            if (ours(c.session)) {
                return &c.session;
            }
        }
    }
    return nullptr;
}

void Client::keyOnAgreement(Call& c, const FullFrame& frame) {
    if (c.incoming || c.encryption == TAVOX_ENCRYPTION_OFF || c.session->encrypted() ||
        frame.type != frame_type::kIax || frame.subclass != cmd::kAuthReq) {
        return;
    }
    const std::optional<Ies> ies = Ies::parse(frame.payload);
    if (!ies) {
        return;
    }
    const uint16_t methods = ies->u16(ie::kAuthMethods).value_or(0);
    const std::optional<std::string> challenge = ies->string(ie::kChallenge);
    const uint16_t agreed = ies->u16(ie::kEncryption).value_or(0);
    if ((methods & auth_method::kMd5) == 0 || !challenge || (agreed & encryption::kAes128) == 0) {
        return;
    }
    // Without a key the call is not encrypted: clear, or hung up if required.
    if (const std::optional<Key> key = deriveKey(*challenge, c.secret)) {
        c.session->encryptWith(*key);
        c.keyChallenge = *challenge;
    }
}

bool Client::answerUnread(const Session& session, std::span<const uint8_t> datagram,
                          TimePoint now) {
    const std::optional<Frame> clear = parseFrame(datagram);
    const FullFrame* frame = clear ? std::get_if<FullFrame>(&*clear) : nullptr;
    if (!frame || frame->type != frame_type::kIax || frame->subclass != cmd::kAuthReq) {
        return false;
    }
    const std::optional<Ies> ies = Ies::parse(frame->payload);
    const std::optional<std::string> challenge = ies ? ies->string(ie::kChallenge) : std::nullopt;
    for (size_t i = 0; i < calls_.size(); ++i) {
        const Call& c = calls_[i];
        if (!c.incoming && c.session && &*c.session == &session && challenge &&
            !c.keyChallenge.empty() && *challenge == c.keyChallenge) {
            text(kAnswerUnreadText, static_cast<int>(i));
            hangUp(static_cast<int>(i), "Encrypted answer not understood",
                   cause_code::kCallRejected, now);
            return true;
        }
    }
    return false;
}

bool Client::acceptClear(int callNo, TimePoint now) {
    Call& c = calls_[static_cast<size_t>(callNo)];
    if (c.encryption == TAVOX_ENCRYPTION_OFF || c.session->encrypted()) {
        return true;
    }
    if (c.encryption == TAVOX_ENCRYPTION_REQUIRE) {
        text(kNotEncryptedHungUpText, callNo);
        hangUp(callNo, kEncryptionRequiredCause, cause_code::kCallRejected, now);
        return false;
    }
    if (!c.toldClear) {
        c.toldClear = true;
        text(kGoesOnInClearText, callNo);
    }
    return true;
}

const Registration* Client::registrationAt(const Address& from, const std::string& called) const {
    const Registration* found = nullptr;
    for (const Registration& reg : registrations_) {
        if (reg.lookup == 0 && reg.server == from) {
            if (reg.user == called) {
                return &reg;
            }
            found = found ? found : &reg;
        }
    }
    return found;
}

bool Client::challengeIncoming(Call& c, const Registration& reg, uint16_t offer, bool encrypt,
                               TimePoint now) {
    std::uniform_int_distribution<uint32_t> pick(0, kChallengeDigits);
    const std::string challenge = std::to_string(pick(random_));
    std::optional<Key> key;
    if (encrypt) {
        key = deriveKey(challenge, reg.secret);
        if (!key) {
            return false;
        }
        c.encryption = reg.encryption;
        c.peerTakesNewKey = (offer & encryption::kKeyRotation) != 0;
    }
    c.expectedAnswer = md5Answer(challenge, reg.secret);
    c.challenged = true;
    Ies request;
    request.addU16(ie::kAuthMethods, auth_method::kMd5);
    request.addString(ie::kChallenge, challenge);
    request.addString(ie::kUsername, reg.user);
    if (encrypt) {
        request.addU16(ie::kEncryption, encryption::kAes128);
    }
    // The challenge goes in clear; with a key, all that follows it is
    // encrypted.
    c.session->send(frame_type::kIax, cmd::kAuthReq, request.encode(), now, outbox_);
    if (key) {
        c.session->encryptWith(*key);
    }
    touchCall(c);
    return true;
}

void Client::answerChallenge(int callNo, const FullFrame& frame, Session::Verdict verdict,
                             TimePoint now) {
    Call& c = calls_[static_cast<size_t>(callNo)];
    const bool iax = frame.type == frame_type::kIax;
    if (iax && frame.subclass == cmd::kAck) {
        return;  // of our AUTHREQ
    }
    if (verdict == Session::Verdict::Drop || !iax) {
        // In clear a repeat or a stray frame tells nothing; under our key
        // it means the caller lacks the secret.
        if (c.session->encrypted()) {
            failChallenge(callNo, now);
        }
        return;
    }
    if (frame.subclass == cmd::kHangup || frame.subclass == cmd::kReject) {
        c = Call{};  // never shown, so gone without a word
        return;
    }
    const std::optional<Ies> ies = Ies::parse(frame.payload);
    const std::optional<std::string> answer = ies ? ies->string(ie::kMd5Result) : std::nullopt;
    const bool right = frame.subclass == cmd::kAuthRep && answer &&
                       answer->size() == c.expectedAnswer.size() &&
                       CRYPTO_memcmp(answer->data(), c.expectedAnswer.data(), answer->size()) == 0;
    if (!right) {
        failChallenge(callNo, now);
        return;
    }
    c.challenged = false;
    c.verified = true;
    c.offered = now;
    Ies accept;
    accept.addU32(ie::kFormat, c.format);
    c.session->send(frame_type::kIax, cmd::kAccept, accept.encode(), now, outbox_);
    touchCall(c);
}

void Client::failChallenge(int callNo, TimePoint now) {
    Call& c = calls_[static_cast<size_t>(callNo)];
    // Whoever answered does not hold the secret we share with the server.
    text(kChallengeFailedText, -1);
    closeWith(std::move(*c.session), cmd::kReject, kWrongAnswerCause, cause_code::kCallRejected,
              now);
    c = Call{};  // never shown
}

void Client::unreadable(const Session& session, std::span<const uint8_t> datagram, TimePoint now) {
    // A caller may still acknowledge our challenge before it takes the key.
    const std::optional<Frame> clear = parseFrame(datagram);
    if (clear && std::holds_alternative<FullFrame>(*clear) &&
        std::get<FullFrame>(*clear).type == frame_type::kIax &&
        std::get<FullFrame>(*clear).subclass == cmd::kAck) {
        return;
    }
    for (size_t i = 0; i < calls_.size(); ++i) {
        const Call& c = calls_[i];
        if (c.challenged && c.session && &*c.session == &session) {
            failChallenge(static_cast<int>(i), now);
            return;
        }
    }
}

TimePoint Client::nextRotationAfter(TimePoint now) {
    std::uniform_int_distribution<long long> pick(kMinKeyRotation.count(), kMaxKeyRotation.count());
    return now + std::chrono::seconds(pick(random_));
}

void Client::rotateKey(Call& c, TimePoint now) {
    c.nextKeyRotation = nextRotationAfter(now);
    touchCall(c);
    const std::optional<Key> key = randomKey();
    if (!key) {
        return;  // the old key serves until the next try
    }
    Ies ies;
    ies.add(ie::kChallenge, *key);
    // The new key is announced under the old one.
    c.session->send(frame_type::kIax, cmd::kRtKey, ies.encode(), now, outbox_);
    c.session->rotateSendKey(*key);
}

}  // namespace tavox
