// Registrations: REGREQ -> REGAUTH (challenge) -> REGREQ with the answer ->
// REGACK or REGREJ, and the table of who is registered where.
#include <algorithm>
#include <cctype>
#include <ctime>

#include "protocol/constants.h"
#include "protocol/md5.h"
#include "server.h"

namespace iaxserver {

using namespace tavox::iax;

namespace {

// Sent as the cause text, with kRefusedCauseCode, on both refusal paths: a missing username and a
// wrong answer.
const char* const kRefusedCause = "Registration Refused";
constexpr uint8_t kRefusedCauseCode = 29;

// The date and time packed into 32 bits: year since 2000 (7 bits), month (4),
// day (5), hour (5), minute (6), seconds / 2 (5). Local time, like a wall clock.
uint32_t packedDateTime(std::time_t now) {
    std::tm t{};
    localtime_r(&now, &t);
    // tm_year counts from 1900, so subtracting 100 gives years since 2000, clamped to the 7 bits
    // available; tm_mon starts at 0, hence +1. At 13:45:51 the low fields are 13<<11, 45<<5 and
    // 51/2 = 25.
    const auto year = static_cast<uint32_t>(std::clamp(t.tm_year - 100, 0, 127));
    return (year << 25) | (static_cast<uint32_t>(t.tm_mon + 1) << 21) |
           (static_cast<uint32_t>(t.tm_mday) << 16) | (static_cast<uint32_t>(t.tm_hour) << 11) |
           (static_cast<uint32_t>(t.tm_min) << 5) | static_cast<uint32_t>(t.tm_sec / 2);
}

// The address as a raw IPv4 socket address, the way peers on Linux x86 put it
// on the wire: family 2 in little-endian host order, then port and address
// big-endian, then 8 zero bytes.
Bytes apparentAddress(const Address& address) {
    Bytes b(16, 0);
    // b[1] stays 0, so the family reads 2 in little-endian, and bytes 8 to 15 stay zero from the
    // constructor. Port 4569 (0x11D9) gives b[2]=0x11 and b[3]=0xD9.
    b[0] = 2;
    b[2] = static_cast<uint8_t>(address.port >> 8);
    b[3] = static_cast<uint8_t>(address.port);
    b[4] = static_cast<uint8_t>(address.ip >> 24);
    b[5] = static_cast<uint8_t>(address.ip >> 16);
    b[6] = static_cast<uint8_t>(address.ip >> 8);
    b[7] = static_cast<uint8_t>(address.ip);
    return b;
}

// The four-iterator std::equal returns false when the lengths differ, so the strings must match in
// length and then byte by byte with case folded. This lets the MD5 hex answer come in either case.
bool equalIgnoringCase(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

void Server::sendChallenge(Leg& leg, uint32_t subclass, TimePoint now, uint16_t encryption) {
    // Unknown users are challenged too, so that the answer does not tell
    // which names exist; they fail when the answer comes.
    const auto it = config_.users.find(leg.user);
    // Only a known user set to plain text gets that method; unknown names get MD5 like everyone
    // else.
    const bool plainText = it != config_.users.end() && it->second.auth == AuthMethod::PlainText;
    // Each challenge is new. The leg waits in Challenged state, and the GiveUp timer ends it after
    // kChallengeTimeout if no answer comes.
    leg.challenge = randomChallenge();
    leg.state = State::Challenged;
    leg.timer = Timer::GiveUp;
    leg.timerAt = now + kChallengeTimeout;
    Ies ies;
    ies.addU16(ie::kAuthMethods, plainText ? auth_method::kPlainText : auth_method::kMd5);
    ies.addString(ie::kChallenge, leg.challenge);
    ies.addString(ie::kUsername, leg.user);
    // Zero leaves the ENCRYPTION element out of the challenge entirely.
    if (encryption != 0) {
        ies.addU16(ie::kEncryption, encryption);
    }
    leg.session.send(frame_type::kIax, subclass, ies.encode(), now, outbox_);
}

bool Server::authenticated(const std::string& user, const std::string& challenge,
                           const Ies& answer) const {
    const auto it = config_.users.find(user);
    // An empty challenge means none was sent, so no answer can match it.
    if (it == config_.users.end() || challenge.empty()) {
        return false;
    }
    // Plain-text users must send the exact secret in the password element. MD5 users must send
    // md5Answer of this challenge and the secret, compared without regard to case.
    if (it->second.auth == AuthMethod::PlainText) {
        const std::optional<std::string> password = answer.string(ie::kPassword);
        return password && *password == it->second.secret;
    }
    const std::optional<std::string> result = answer.string(ie::kMd5Result);
    return result && equalIgnoringCase(*result, md5Answer(challenge, it->second.secret));
}

void Server::startRegistration(Leg& leg, const Ies& ies, TimePoint now) {
    const std::optional<std::string> user = ies.string(ie::kUsername);
    // A request with no usename is refused at once, without a challenge.
    if (!user || user->empty()) {
        log("regrej -");
        close(leg, cmd::kRegRej, causeIes(kRefusedCause, kRefusedCauseCode), now);
        return;
    }
    leg.user = *user;
    // If no refresh is given, kMinRefresh is used; the value is clamped when the answer arrives.
    leg.refresh = ies.u16(ie::kRefresh).value_or(kMinRefresh);
    sendChallenge(leg, cmd::kRegAuth, now);
}

void Server::onRegistrationFrame(Leg& leg, const FullFrame& frame, const Ies& ies, TimePoint now) {
    // Only a REGREQ or REGREL that comes after the challenge counts. Anything else is ignored, so
    // the give-up timer keeps running.
    if (leg.state != State::Challenged || frame.type != frame_type::kIax ||
        (frame.subclass != cmd::kRegReq && frame.subclass != cmd::kRegRel)) {
        return;
    }
    const std::optional<std::string> named = ies.string(ie::kUsername);
    // A username in the answer must be the one that was challenged. Unknown users are refused
    // here, because authenticated fails for them.
    if ((named && *named != leg.user) || !authenticated(leg.user, leg.challenge, ies)) {
        log("regrej " + printable(leg.user));
        close(leg, cmd::kRegRej, causeIes(kRefusedCause, kRefusedCauseCode), now);
        return;
    }

    // at() finds the user, since authenticated returned true only for a name present in users.
    const User& user = config_.users.at(leg.user);
    const uint16_t asked = ies.u16(ie::kRefresh).value_or(leg.refresh);
    // A refresh of 0 in a REGREQ releases the registration, like a REGREL. Otherwise the asked
    // value is kept within kMinRefresh and kMaxRefresh.
    const bool release = frame.subclass == cmd::kRegRel || asked == 0;
    const uint16_t refresh = release ? 0 : std::clamp(asked, kMinRefresh, kMaxRefresh);
    const Address& address = leg.session.peer();
    if (release) {
        registrations_.erase(user.name);
        log("unregistered " + user.name);
    } else {
        // The expiry is the refresh plus kRegistrationGrace, so a slightly late re-registration
        // keeps the entry. A new REGREQ replaces the stored address.
        registrations_[user.name] =
            Registration{address, now + std::chrono::seconds(refresh) + kRegistrationGrace};
        log("registered " + user.name + " " + address.toString() +
            " refresh=" + std::to_string(refresh));
    }

    Ies reply;
    reply.addString(ie::kUsername, user.name);
    reply.addU32(ie::kDateTime, packedDateTime(std::time(nullptr)));
    reply.addU16(ie::kRefresh, refresh);
    reply.add(ie::kApparentAddr, apparentAddress(address));
    // MSGCOUNT goes out only when the config or a msgcount command has set it.
    if (user.msgCount) {
        reply.addU16(ie::kMsgCount, *user.msgCount);
    }
    // The REGACK ends this leg; each registration exchange uses a leg of its own.
    close(leg, cmd::kRegAck, reply, now);
}

std::optional<Address> Server::registeredAddress(const std::string& user, TimePoint now) const {
    const auto it = registrations_.find(user);
    // An expired entry counts as absent here, even before expireRegistrations removes it.
    if (it == registrations_.end() || now >= it->second.expires) {
        return std::nullopt;
    }
    return it->second.address;
}

void Server::expireRegistrations(TimePoint now) {
    // erase returns the next iterator, so the loop advances by hand only when an entry is kept.
    for (auto it = registrations_.begin(); it != registrations_.end();) {
        if (now >= it->second.expires) {
            log("expired " + it->first);
            it = registrations_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace iaxserver
