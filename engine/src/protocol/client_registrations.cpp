// The client's registrations: REGREQ, the MD5 answer to REGAUTH, REGACK and
// REGREJ, and the refresh that repeats the exchange.
#include "client.h"
#include "constants.h"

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
    reg.refreshInterval = options_.refreshInterval;
    registrations_.push_back(std::move(reg));
    if (registrations_.back().lookup == 0) {
        registrations_.back().send(now, *this);
        touchRegistration(registrations_.back());
    }
}

}  // namespace tavox
