// Turning a number and a server into an engine call, and the names the
// program shows for servers' addresses and codecs.
#pragma once

#include <QString>
#include <array>
#include <optional>

#include "appstate.h"

namespace pelora::core {

// The dial string for number on server: "user:password@host/number", with
// "@context" when the server has one. A number holding "@" is a full address
// and is dialled as it is.
QString DialStringFor(const ServerRecord& server, const QString& number);

// A number that came from outside the keyboard (a pelora:// link, another
// start's request) as it may be dialled: the blanks and line breaks around it
// removed, then only digits, "*" and "#", with "+" allowed first, and at
// least one digit. nullopt for anything else.
std::optional<QString> DialableNumber(const QString& text);

// The host's first IPv4 address in dotted form; empty when it does not
// resolve. A ":port" after the host is not part of it. It may take long: it
// asks the name servers (see HostLookups).
QString ResolveHost(const QString& host);
// The address of a host text that needs no lookup: empty for an empty host,
// the address itself for a dotted IPv4 address; nullopt for a name.
std::optional<QString> AddressWithoutLookup(const QString& host);
// The port of a host text "host[:port]"; the IAX2 port when it names none.
int PortOf(const QString& host);

// The configured server a call from peer ("a.b.c.d:port") comes through:
// the one at that address and port; of several accounts there, the one whose
// user name was called, else the first. 0 when none is there.
int ServerOfPeer(const std::array<ServerRecord, kServerCount + 1>& servers, const QString& peer,
                 const QString& called);

// "GSM", "uLaw", "aLaw", "Speex", "iLBC" for their format bits; empty for
// anything else.
QString CodecName(int format);

}  // namespace pelora::core
