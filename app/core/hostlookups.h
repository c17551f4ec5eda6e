// Server host names looked up away from the user-interface thread. A lookup
// takes as long as the name servers like (half a minute when one does not
// answer), and the window must answer meanwhile. One worker thread looks
// names up one at a time; each answer goes into a mailbox and a wake is
// asked for, and the tick fills in the addresses.
#pragma once

#include <QString>
#include <array>
#include <functional>
#include <memory>

#include "appstate.h"

namespace pelora::core {

class HostLookups {
public:
    // wake: asks for a tick soon; called from the worker's thread.
    explicit HostLookups(std::function<void()> wake);
    // A lookup under way is not waited for: it ends on the worker's thread
    // and its answer is dropped.
    ~HostLookups();
    HostLookups(const HostLookups&) = delete;
    HostLookups& operator=(const HostLookups&) = delete;

    // Looks the host of server n up; a newer request for the same server
    // replaces one not yet started.
    void Request(int server, const QString& host);

    // Fills in the addresses that arrived, for the servers whose host is
    // still the one looked up. True when an address changed.
    bool TakeAnswers(std::array<ServerRecord, kServerCount + 1>& servers);

    // Whether lookups are queued or under way (tests).
    bool Busy() const;

private:
    struct Shared;
    // The worker's loop; it holds the shared part, not this object.
    static void work(const std::shared_ptr<Shared>& box);

    std::shared_ptr<Shared> shared_;
};

// Gives server n its host. An empty host or an address has its address at
// once. For a name the address it had stays while the name is the same (a
// new name has none) until lookups answers; without lookups it has none.
void AssignHost(ServerRecord& server, int n, const QString& host, HostLookups* lookups);

}  // namespace pelora::core
