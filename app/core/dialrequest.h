// What the call-list and phonebook windows and the memory keys hand to the
// phone: an entry to put on the display, ready for DIAL, and the servers as
// those lists name them.
#pragma once

#include <QString>
#include <array>

#include "appstate.h"

namespace pelora::core {

struct DialRequest {
    QString name;
    QString number;
    // The server the call goes out on (1..8); 0 leaves the servers as they
    // are.
    int server = 0;
};

// The server aliases as the lists show them (index 1..8).
struct ServerAliases {
    std::array<QString, kServerCount + 1> alias;
    // Alias and server address both set: the server can be chosen in a list.
    std::array<bool, kServerCount + 1> listed{};

    // The first server 1..8 with this alias; 0 when none has it (an empty
    // alias names no server).
    int serverOf(const QString& name) const {
        if (name.isEmpty()) {
            return 0;
        }
        for (int n = 1; n <= kServerCount; ++n) {
            if (alias[n] == name) {
                return n;
            }
        }
        return 0;
    }
    // The alias of a server, empty outside 1..8.
    QString aliasOf(int server) const {
        return server >= 1 && server <= kServerCount ? alias[server] : QString();
    }
};

}  // namespace pelora::core
