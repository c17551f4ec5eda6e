/*
 * Parses server addresses and dial strings of the form user:secret@host:port/number@context,
 * compares servers, and rebuilds a dial string without its secret. parseDialString splits off the
 * number part at the last '/', the credentials at the last '@' before it, and leaves the rest to
 * parseHostPort.
 */
#include "dialstring.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "constants.h"

namespace tavox::iax {

bool sameServer(const HostPort& a, const HostPort& b) {
    // A port of 0 stands for the default, so "Host" and "host:4569" compare equal; host names
    // compare without regard to case.
    const auto portOf = [](uint16_t port) { return port != 0 ? port : kDefaultPort; };
    const bool sameHost =
        a.host.size() == b.host.size() &&
        std::equal(a.host.begin(), a.host.end(), b.host.begin(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) ==
                   std::tolower(static_cast<unsigned char>(y));
        });
    return sameHost && portOf(a.port) == portOf(b.port);
}

std::optional<HostPort> parseHostPort(std::string_view text) {
    HostPort result;
    // The last ':' splits off the port; without one the port stays 0.
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        result.host = std::string(text);
    } else {
        const std::string_view port = text.substr(colon + 1);
        unsigned value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The whole port text must be digits giving 1 to 65535: "host:", "host:0" and "host:70000"
        // all fail.
        if (error != std::errc() || end != port.data() + port.size() || value == 0 ||
            value > 65535) {
            return std::nullopt;
        }
        result.host = std::string(text.substr(0, colon));
        result.port = static_cast<uint16_t>(value);
    }
    if (result.host.empty()) {
        return std::nullopt;
    }
    return result;
}

std::optional<uint32_t> parseIpv4(const std::string& host) {
    in_addr address{};
    if (::inet_pton(AF_INET, host.c_str(), &address) != 1) {
        return std::nullopt;
    }
    // Returned in host byte order.
    return ntohl(address.s_addr);
}

std::optional<DialString> parseDialString(std::string_view text) {
    DialString dial;
    // A secret may hold "/" and "@"; number and context hold no "/".
    const size_t slash = text.rfind('/');
    // For "alice:pw@host:4570/100@ctx" the last '/' gives number "100" and context "ctx", leaving
    // "alice:pw@host:4570"; with no '/', npos keeps the whole text.
    std::string_view left = text.substr(0, slash);
    if (slash != std::string_view::npos) {
        const std::string_view right = text.substr(slash + 1);
        const size_t at = right.find('@');
        dial.number = std::string(right.substr(0, at));
        if (at != std::string_view::npos) {
            dial.context = std::string(right.substr(at + 1));
        }
    }
    // A host never holds "@", a user never ":".
    const size_t at = left.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view credentials = left.substr(0, at);
        const size_t colon = credentials.find(':');
        // With no ':', the user is all of the credentials and the secret stays empty.
        dial.user = std::string(credentials.substr(0, colon));
        if (colon != std::string_view::npos) {
            dial.secret = std::string(credentials.substr(colon + 1));
        }
        left = left.substr(at + 1);
    }
    std::optional<HostPort> server = parseHostPort(left);
    if (!server) {
        return std::nullopt;
    }
    dial.server = std::move(*server);
    return dial;
}

// Rebuilds the dial string from its parts, dropping the secret: the example gives
// "alice@host:4570/100@ctx".
std::string DialString::withoutSecret() const {
    std::string text;
    if (!user.empty()) {
        text = user + "@";
    }
    text += server.host;
    if (server.port != 0) {
        text += ":" + std::to_string(server.port);
    }
    if (!number.empty() || !context.empty()) {
        text += "/" + number;
        if (!context.empty()) {
            text += "@" + context;
        }
    }
    return text;
}

}  // namespace tavox::iax
