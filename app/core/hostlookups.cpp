/*
 * Request files one host per server in a shared map and starts a single detached worker on first
 * use. The worker takes the lowest-numbered pending server and resolves it with the lock released.
 * It then posts the answer to the mailbox and calls wake. TakeAnswers, on the user-interface
 * thread, drains that mailbox into the server table. The destructor only marks the shared part
 * closed, so the worker, which holds its own reference, quits after any lookup under way without
 * posting.
 */
#include "hostlookups.h"

#include <pthread.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "callcontrol.h"
#include "mailbox.h"

namespace pelora::core {

namespace {
struct Answer {
    int server = 0;
    QString host;
    QString address;
};
}  // namespace

// Shared with the worker, which may outlive the phone by one lookup.
struct HostLookups::Shared {
    std::mutex mutex;
    std::condition_variable work;
    // Guarded by mutex.
    std::map<int, QString> pending;  // server -> host
    std::function<void()> wake;
    bool lookingUp = false;
    bool closed = false;
    bool workerStarted = false;
    // Posted to under mutex, so that nothing arrives once closed.
    Mailbox<Answer> answers;
};

void HostLookups::work(const std::shared_ptr<Shared>& box) {
    ::pthread_setname_np(::pthread_self(), "pelora-lookups");
    std::unique_lock lock(box->mutex);
    for (;;) {
        box->work.wait(lock, [&] { return box->closed || !box->pending.empty(); });
        if (box->closed) {
            return;
        }
        const auto next = box->pending.begin();
        Answer answer{next->first, next->second, QString()};
        // Erased before resolving, so a request for the same server made during the lookup queues
        // a fresh lookup instead of being swallowed.
        box->pending.erase(next);
        box->lookingUp = true;
        // Released while resolving, so that Request, Busy and the destructor do not wait out a
        // slow name server.
        lock.unlock();
        answer.address = ResolveHost(answer.host);
        lock.lock();
        box->lookingUp = false;
        // The destructor may have run during the lookup and emptied wake; calling an empty
        // std::function throws, and the answer is no longer wanted.
        if (box->closed) {
            return;
        }
        box->answers.post(std::move(answer));
        box->wake();
    }
}

HostLookups::HostLookups(std::function<void()> wake) : shared_(std::make_shared<Shared>()) {
    shared_->wake = std::move(wake);
}

HostLookups::~HostLookups() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        shared_->wake = nullptr;
    }
    shared_->work.notify_all();
}

void HostLookups::Request(int server, const QString& host) {
    std::lock_guard lock(shared_->mutex);
    // Assigning by key replaces a queued host for the same server, so only the newest name is
    // looked up.
    shared_->pending[server] = host;
    if (!shared_->workerStarted) {
        try {
            // Detached: a lookup may outlast the program's end by far.
            std::thread([box = shared_] { work(box); }).detach();
            shared_->workerStarted = true;
        } catch (const std::system_error&) {
            // No thread: the name keeps no address, as one that does not
            // resolve; the next request tries again.
            shared_->pending.clear();
            return;
        }
    }
    shared_->work.notify_one();
}

bool HostLookups::TakeAnswers(std::array<ServerRecord, kServerCount + 1>& servers) {
    const std::vector<Answer> answers = shared_->answers.drain();
    bool changed = false;
    for (const Answer& answer : answers) {
        // at() throws for a server number past the table, instead of writing outside it.
        ServerRecord& server = servers.at(static_cast<size_t>(answer.server));
        // An answer for a name the server no longer has is stale and dropped; an unchanged address
        // does not count as a change.
        if (server.Host == answer.host && server.Address != answer.address) {
            server.Address = answer.address;
            changed = true;
        }
    }
    return changed;
}

bool HostLookups::Busy() const {
    std::lock_guard lock(shared_->mutex);
    // Answers posted but not yet taken still count as busy.
    return !shared_->pending.empty() || shared_->lookingUp || !shared_->answers.empty();
}

// sameHost is taken before Host is overwritten: renaming a server to another name clears its
// address, while assigning the same name again keeps the old address until the new lookup answers.
void AssignHost(ServerRecord& server, int n, const QString& host, HostLookups* lookups) {
    const bool sameHost = server.Host == host;
    server.Host = host;
    if (const std::optional<QString> address = AddressWithoutLookup(host)) {
        server.Address = *address;
        return;
    }
    if (!sameHost) {
        server.Address.clear();
    }
    if (lookups) {
        lookups->Request(n, host);
    }
}

}  // namespace pelora::core
