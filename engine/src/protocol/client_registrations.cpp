// The client's registrations: REGREQ, the MD5 answer to REGAUTH, REGACK and
// REGREJ, and the refresh that repeats the exchange.
#include "client.h"
#include "constants.h"
#include "md5.h"

namespace tavox {

using namespace iax;

void Client::registerUser(const std::string& user, const std::string& secret,
                          const std::string& host, TimePoint now) {
    const std::optional<HostPort> hostPort = parseHostPort(host);
    if (!hostPort) {
        text("105");
        return;
    }
    Registration reg;
    reg.id = nextOwnerId_++;
    reg.user = user;
    reg.secret = secret;
    reg.host = host;
    reg.encryption = serverRules_.encryptionFor(*hostPort);
    reg.callTokens = serverRules_.callTokensFor(*hostPort);
    reg.server = addressOf(*hostPort, reg.lookup);
    registrations_.push_back(std::move(reg));
    if (registrations_.back().lookup == 0) {
        sendRegistration(registrations_.back(), now);
    }
}

void Client::sendRegistration(Registration& reg, TimePoint now) {
    touchRegistration(reg);
    // A new exchange replaces one still under way.
    reg.session.reset();
    const std::optional<uint16_t> number = allocateCallNumber();
    if (!number) {
        reg.nextRequest = now + options_.refreshInterval;
        return;
    }
    reg.session.emplace(*number, reg.server, now);
    // The first exchange asks for 300 s, every later one for 60 s.
    reg.refresh = reg.exchanges++ == 0 ? kFirstRefresh : kLaterRefresh;
    reg.request = Ies();
    reg.request.addString(ie::kUsername, reg.user);
    reg.request.addU16(ie::kRefresh, reg.refresh);
    Ies ies = reg.request;
    ies.addEmpty(ie::kCallToken);
    reg.session->send(frame_type::kIax, cmd::kRegReq, ies.encode(), now, outbox_);
    reg.nextRequest = now + options_.refreshInterval;
}

void Client::handleRegistrationFrame(Registration& reg, const FullFrame& frame, const Ies& ies,
                                     TimePoint now) {
    switch (frame.subclass) {
        case cmd::kRegAuth: {
            const uint16_t methods = ies.u16(ie::kAuthMethods).value_or(0);
            const std::optional<std::string> challenge = ies.string(ie::kChallenge);
            if ((methods & auth_method::kMd5) == 0 || !challenge) {
                // The secret never goes out in plain text.
                text("Registration refused: " + reg.host + " asks for the password in plain text",
                     -1, text_type::kError);
                text("117", -1, text_type::kError);
                reg.session.reset();
                return;
            }
            Ies reply;
            reply.addString(ie::kUsername, reg.user);
            reply.addString(ie::kMd5Result, md5Answer(*challenge, reg.secret));
            reply.addU16(ie::kRefresh, reg.refresh);
            reg.session->send(frame_type::kIax, cmd::kRegReq, reply.encode(), now, outbox_);
            return;
        }
        case cmd::kRegAck: {
            const uint16_t granted = ies.u16(ie::kRefresh).value_or(reg.refresh);
            text("RegReplyOk from host: " + reg.host + "(" + std::to_string(granted) + ")\n");
            const int count = ies.u16(ie::kMsgCount).value_or(0);
            events_.emplace_back(RegistrationEvent{reg.host.substr(0, kEventHostBytes),
                                                   reg.user.substr(0, kEventHostBytes), count});
            retire(std::move(*reg.session), now);
            reg.session.reset();
            return;
        }
        case cmd::kRegRej:
            text("117", -1, text_type::kError);
            retire(std::move(*reg.session), now);
            reg.session.reset();
            return;
        default:
            return;
    }
}

}  // namespace tavox
