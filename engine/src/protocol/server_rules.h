// What the program set per server: the encryption wanted with it (for calls
// and registrations made from then on) and whether the calls it brings must
// prove their source with a call token.
#pragma once

#include <string>
#include <vector>

#include "dialstring.h"
#include "tavox.h"

namespace tavox {

class ServerRules {
public:
    // TAVOX_ENCRYPTION_*; false for a bad host or mode.
    bool setEncryption(const std::string& host, int mode);
    // False for a bad host.
    bool setCallTokens(const std::string& host, bool required);

    // Off unless set.
    int encryptionFor(const iax::HostPort& server) const;
    // On unless turned off.
    bool callTokensFor(const iax::HostPort& server) const;
    // A server was ever given a mode but off: kept once set, so that calls
    // keyed meanwhile stay encrypted to their end.
    bool encryptionAsked() const { return encryptionAsked_; }

private:
    struct Rule {
        iax::HostPort server;
        int encryption = TAVOX_ENCRYPTION_OFF;
        bool callTokens = true;
    };
    Rule& ruleFor(const iax::HostPort& server);
    const Rule* find(const iax::HostPort& server) const;

    std::vector<Rule> rules_;
    bool encryptionAsked_ = false;
};

}  // namespace tavox
