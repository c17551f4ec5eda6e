/*
 * Pure helpers that build engine dial strings, check numbers supplied from outside, split
 * "host[:port]" texts into an IPv4 address and a port, match an incoming peer back to a configured
 * server, and name codecs. hostOf and carriesPort underlie both the address helpers and PortOf, so
 * a single rule decides whether a colon marks a port. ServerOfPeer compares against the address
 * already stored on each server, joined with PortOf of its host text. Only ResolveHost performs a
 * name lookup and can block.
 */
#include "callcontrol.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "tavox.h"

namespace pelora::core {

namespace {
constexpr int kIaxPort = 4569;
constexpr int kMaxPort = 65535;

// A host text carries its port after one colon ("pbx:4570"); more colons
// are not a port.
bool carriesPort(const QString& hostText) {
    // With two or more colons, as in an IPv6-style text, the whole text is taken as the host and
    // the default port applies.
    return hostText.count(QLatin1Char(':')) == 1;
}

// A host may carry its port ("pbx:4570"); the address is the host's.
QString hostOf(const QString& hostText) {
    return carriesPort(hostText) ? hostText.section(QLatin1Char(':'), 0, 0) : hostText;
}
}  // namespace

QString DialStringFor(const ServerRecord& server, const QString& number) {
    if (number.contains(QLatin1Char('@'))) {
        return number;
    }
    // For example, user "al", password "pw", host "pbx:4570", number "100" and context "home" give
    // "al:pw@pbx:4570/100@home"; the host text goes in with its port.
    QString dial = server.UserName + QLatin1Char(':') + server.Password + QLatin1Char('@') +
                   server.Host + QLatin1Char('/') + number;
    if (!server.Context.trimmed().isEmpty()) {
        dial += QLatin1Char('@') + server.Context;
    }
    return dial;
}

std::optional<QString> DialableNumber(const QString& text) {
    const QString number = text.trimmed();
    bool anyDigit = false;
    for (qsizetype i = 0; i < number.size(); ++i) {
        const QChar c = number[i];
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        anyDigit = anyDigit || digit;
        // "+49*1" passes, while "49+1", "12 34" and "1-2" fail at their first bad character.
        if (!digit && c != QLatin1Char('*') && c != QLatin1Char('#') &&
            !(i == 0 && c == QLatin1Char('+'))) {
            return std::nullopt;
        }
    }
    // An empty text, or a text of only "*", "#" and a leading "+", has no digit and is refused.
    if (!anyDigit) {
        return std::nullopt;
    }
    return number;
}

std::optional<QString> AddressWithoutLookup(const QString& hostText) {
    const QString host = hostOf(hostText);
    if (host.isEmpty()) {
        // An empty host gives an empty address rather than nullopt, so callers can tell "no host"
        // from "needs a lookup".
        return QString();
    }
    in_addr address{};
    if (::inet_pton(AF_INET, host.toUtf8().constData(), &address) != 1) {
        return std::nullopt;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return QString::fromLatin1(text);
}

QString ResolveHost(const QString& hostText) {
    const QString host = hostOf(hostText);
    if (host.isEmpty()) {
        return QString();
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    // Only the first IPv4 result is used; a failed lookup gives the same empty text as an empty
    // host.
    if (::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &result) != 0 || !result) {
        return QString();
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    ::freeaddrinfo(result);
    return QString::fromLatin1(text);
}

int PortOf(const QString& hostText) {
    if (carriesPort(hostText)) {
        bool valid = false;
        // "pbx:4570" gives 4570, while "pbx:", "pbx:abc", "pbx:0" and "pbx:70000" all fall back to
        // 4569.
        const int port = hostText.section(QLatin1Char(':'), 1).toInt(&valid);
        if (valid && port >= 1 && port <= kMaxPort) {
            return port;
        }
    }
    return kIaxPort;
}

int ServerOfPeer(const std::array<ServerRecord, kServerCount + 1>& servers, const QString& peer,
                 const QString& called) {
    int first = 0;
    // Index 0 of servers is skipped; servers occupy slots 1..kServerCount.
    for (int n = 1; n <= kServerCount; ++n) {
        const ServerRecord& server = servers[static_cast<size_t>(n)];
        // An unresolved server has no address and brings no call.
        if (!server.isConfigured() || server.Address.isEmpty() ||
            peer != server.Address + QLatin1Char(':') + QString::number(PortOf(server.Host))) {
            continue;
        }
        if (server.UserName == called) {
            return n;
        }
        first = first == 0 ? n : first;
    }
    return first;
}

QString CodecName(int format) {
    switch (format) {
        case TAVOX_FORMAT_GSM:
            return QStringLiteral("GSM");
        case TAVOX_FORMAT_ULAW:
            return QStringLiteral("uLaw");
        case TAVOX_FORMAT_ALAW:
            return QStringLiteral("aLaw");
        case TAVOX_FORMAT_SPEEX:
            return QStringLiteral("Speex");
        case TAVOX_FORMAT_ILBC:
            return QStringLiteral("iLBC");
        default:
            return QString();
    }
}

}  // namespace pelora::core
