// AES-128 call encryption as Asterisk does it. Inbound: a NEW offering it
// gets an MD5 AUTHREQ with ENCRYPTION, and from then on the leg's frames are
// encrypted with MD5(challenge + secret) both ways; if the caller also takes
// new keys, the server sends one before its first voice frame and then
// every interval. Outbound: the NEW offers it, and the phone's AUTHREQ
// decides. Registrations are never encrypted.
#include "protocol/encryption.h"

#include "protocol/constants.h"
#include "server.h"

namespace iaxserver {

using namespace tavox::iax;

const User* Server::userOf(const Leg& leg) const {
    const auto it = config_.users.find(leg.user);
    return it == config_.users.end() ? nullptr : &it->second;
}

bool Server::answersChallenge(const Frame& frame) {
    const auto* full = std::get_if<FullFrame>(&frame);
    return full && full->type == frame_type::kIax &&
           (full->subclass == cmd::kAuthRep || full->subclass == cmd::kAck ||
            full->subclass == cmd::kHangup);
}

void Server::askAgainInClear(const Leg& leg) {
    // Until the caller answers under the key, what it sends is garbage to
    // us: our challenge again, one datagram for one, tells it so.
    if (leg.state != State::Challenged || leg.clearChallenge.empty()) {
        return;
    }
    Bytes again = leg.clearChallenge;
    again[2] |= 0x80;  // marked as a retransmission
    outbox_.push_back({leg.session.peer(), std::move(again)});
}

bool Server::agreesToEncrypt(const Leg& leg) const {
    const User* const user = userOf(leg);
    // No MD5 challenge, no key.
    return user && user->encryption != Encryption::Off && user->auth == AuthMethod::Md5 &&
           (leg.encryptionOffer & encryption::kAes128) != 0;
}

void Server::keyInbound(Leg& leg) {
    const User* const user = userOf(leg);
    if (!user) {
        return;
    }
    const std::optional<Key> key = deriveKey(leg.challenge, user->secret);
    if (!key) {
        return;
    }
    leg.session.encryptWith(*key);
    leg.rotatesKey = (leg.encryptionOffer & encryption::kKeyRotation) != 0 &&
                     options_.keyRotation != std::chrono::seconds::zero();
}

bool Server::keyOutbound(Leg& leg, const Ies& authReq, const std::string& challenge) {
    const User* const user = userOf(leg);
    if (!user) {
        return false;
    }
    const uint16_t asked = authReq.u16(ie::kEncryption).value_or(0);
    if ((asked & encryption::kAes128) != 0 && user->encryption != Encryption::Off) {
        if (const std::optional<Key> key = deriveKey(challenge, user->secret)) {
            leg.session.encryptWith(*key);
            return true;
        }
    }
    return user->encryption != Encryption::Required;
}

bool Server::encryptionMissing(const Leg& leg) const {
    const User* const user = userOf(leg);
    return user && user->encryption == Encryption::Required && !leg.session.encrypted();
}

uint16_t Server::encryptionOfferFor(const std::string& callee) const {
    const auto it = config_.users.find(callee);
    if (it == config_.users.end() || it->second.encryption == Encryption::Off) {
        return 0;
    }
    // As a caller the server never rotates its own key, but takes the phone's.
    return encryption::kAes128 | encryption::kKeyRotation;
}

Server::Leg* Server::encryptedLegFor(std::span<const uint8_t> datagram, const Address& from) {
    const std::optional<CallNumbers> numbers = peekCallNumbers(datagram);
    if (!numbers) {
        return nullptr;
    }
    if (numbers->full) {
        // Destination 0 is a new request (or its repeat), always in clear.
        Leg* const leg = numbers->destCall != 0 ? findLeg(numbers->destCall) : nullptr;
        return leg && leg->session.peer() == from && leg->session.encrypted() ? leg : nullptr;
    }
    for (auto& [call, leg] : legs_) {
        if ((leg.kind == Kind::Inbound || leg.kind == Kind::Outbound) &&
            leg.session.peer() == from && leg.session.remoteCall() == numbers->sourceCall &&
            leg.session.remoteCall() != 0) {
            return leg.session.encrypted() ? &leg : nullptr;
        }
    }
    return nullptr;
}

void Server::rotateKeyBeforeVoice(Leg& leg, TimePoint now) {
    if (leg.rotatesKey && !leg.nextKeyRotation) {
        rotateKey(leg, now);
    }
}

void Server::rotateKey(Leg& leg, TimePoint now) {
    leg.nextKeyRotation = now + keyRotationInterval();
    const std::optional<Key> key = randomKey();
    if (!key) {
        return;
    }
    Ies ies;
    ies.add(ie::kChallenge, *key);
    // The RTKEY itself still goes with the old key.
    leg.session.send(frame_type::kIax, cmd::kRtKey, ies.encode(), now, outbox_);
    leg.session.rotateSendKey(*key);
    log("rtkey " + printable(leg.user));
}

void Server::takeKey(Leg& leg, const Ies& ies) {
    const Bytes* const raw = ies.raw(ie::kChallenge);
    if (!leg.session.encrypted() || !raw || raw->size() != kKeyBytes) {
        return;
    }
    Key key{};
    std::copy(raw->begin(), raw->end(), key.begin());
    leg.session.takeReceiveKey(key);
    log("rtkey-in " + printable(leg.user));
}

std::chrono::seconds Server::keyRotationInterval() {
    if (options_.keyRotation) {
        return *options_.keyRotation;
    }
    std::uniform_int_distribution<std::chrono::seconds::rep> pick(kMinKeyRotation.count(),
                                                                  kMaxKeyRotation.count());
    return std::chrono::seconds(pick(random_));
}

}  // namespace iaxserver
