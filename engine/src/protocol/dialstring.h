// Dial strings "[user[:secret]@]host[:port][/number[@context]]" and host
// texts "host[:port]". The secret may hold ":", "/" and "@"; a dial string
// whose secret holds "/" needs the "/" before the number, even for no number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavox::iax {

struct HostPort {
    std::string host;
    uint16_t port = 0;  // 0 when the text gives none
};

struct DialString {
    std::string user;
    std::string secret;
    HostPort server;
    std::string number;
    std::string context;

    // The dial string without its secret, for texts that people see.
    std::string withoutSecret() const;
};

// Nullopt for an empty host or a port that is not 1..65535.
std::optional<HostPort> parseHostPort(std::string_view text);
// The same server: host names alike without regard to case, a missing port
// taken as IAX2's own.
bool sameServer(const HostPort& a, const HostPort& b);

// A host written as a dotted IPv4 address (host order); nullopt for a name,
// which needs a lookup.
std::optional<uint32_t> parseIpv4(const std::string& host);
std::optional<DialString> parseDialString(std::string_view text);

}  // namespace tavox::iax
