/*
 * Keeps one rule per server in a vector searched from the front and matched by iax::sameServer.
 * The setters parse the host text and create the rule on first use through ruleFor, then change
 * one field. The getters look the server up through find and fall back to encryption off and call
 * tokens on for an unknown server.
 */
#include "server_rules.h"

#include <optional>

namespace tavox {

using iax::HostPort;

bool ServerRules::setEncryption(const std::string& host, int mode) {
    const std::optional<HostPort> server = iax::parseHostPort(host);
    // A host that does not parse, or a mode outside TAVOX_ENCRYPTION_OFF to
    // TAVOX_ENCRYPTION_REQUIRE, is refused before any rule is made, so a bad call leaves nothing
    // behind.
    if (!server || mode < TAVOX_ENCRYPTION_OFF || mode > TAVOX_ENCRYPTION_REQUIRE) {
        return false;
    }
    // Sticky: once any server gets a mode other than off, setting it back to off leaves
    // encryptionAsked_ true.
    encryptionAsked_ = encryptionAsked_ || mode != TAVOX_ENCRYPTION_OFF;
    ruleFor(*server).encryption = mode;
    return true;
}

bool ServerRules::setCallTokens(const std::string& host, bool required) {
    const std::optional<HostPort> server = iax::parseHostPort(host);
    if (!server) {
        return false;
    }
    ruleFor(*server).callTokens = required;
    return true;
}

int ServerRules::encryptionFor(const HostPort& server) const {
    const Rule* rule = find(server);
    return rule ? rule->encryption : TAVOX_ENCRYPTION_OFF;
}

bool ServerRules::callTokensFor(const HostPort& server) const {
    const Rule* rule = find(server);
    return rule ? rule->callTokens : true;
}

ServerRules::Rule& ServerRules::ruleFor(const HostPort& server) {
    for (Rule& rule : rules_) {
        if (iax::sameServer(rule.server, server)) {
            return rule;
        }
    }
    // Rule{server} keeps the member defaults, so a rule made only by setCallTokens still has
    // encryption off.
    rules_.push_back(Rule{server});
    return rules_.back();
}

const ServerRules::Rule* ServerRules::find(const HostPort& server) const {
    for (const Rule& rule : rules_) {
        if (iax::sameServer(rule.server, server)) {
            return &rule;
        }
    }
    return nullptr;
}

}  // namespace tavox
