#include "hostlookups.h"

#include <pthread.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "callcontrol.h"

namespace pelora::core {

namespace {
struct Answer {
    int server = 0;
    QString host;
    QString address;
};
}  // namespace

// Shared with the worker, which may outlive the phone by one lookup.
struct HostLookups::Mailbox {
    std::mutex mutex;
    std::condition_variable work;
    // Guarded by mutex.
    std::map<int, QString> pending;  // server -> host
    std::vector<Answer> answers;
    std::function<void()> wake;
    bool lookingUp = false;
    bool closed = false;
    bool workerStarted = false;
};

void HostLookups::work(const std::shared_ptr<Mailbox>& box) {
    ::pthread_setname_np(::pthread_self(), "pelora-lookups");
    std::unique_lock lock(box->mutex);
    for (;;) {
        box->work.wait(lock, [&] { return box->closed || !box->pending.empty(); });
        if (box->closed) {
            return;
        }
        const auto next = box->pending.begin();
        Answer answer{next->first, next->second, QString()};
        box->pending.erase(next);
        box->lookingUp = true;
        lock.unlock();
        answer.address = ResolveHost(answer.host);
        lock.lock();
        box->lookingUp = false;
        if (box->closed) {
            return;
        }
        box->answers.push_back(std::move(answer));
        box->wake();
    }
}

HostLookups::HostLookups(std::function<void()> wake) : mailbox_(std::make_shared<Mailbox>()) {
    mailbox_->wake = std::move(wake);
}

HostLookups::~HostLookups() {
    {
        std::lock_guard lock(mailbox_->mutex);
        mailbox_->closed = true;
        mailbox_->wake = nullptr;
    }
    mailbox_->work.notify_all();
}

void HostLookups::Request(int server, const QString& host) {
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->pending[server] = host;
    if (!mailbox_->workerStarted) {
        try {
            // Detached: a lookup may outlast the program's end by far.
            std::thread([box = mailbox_] { work(box); }).detach();
            mailbox_->workerStarted = true;
        } catch (const std::system_error&) {
            // No thread: the name keeps no address, as one that does not
            // resolve; the next request tries again.
            mailbox_->pending.clear();
            return;
        }
    }
    mailbox_->work.notify_one();
}

bool HostLookups::TakeAnswers(std::array<ServerRecord, kServerCount + 1>& servers) {
    std::vector<Answer> answers;
    {
        std::lock_guard lock(mailbox_->mutex);
        answers.swap(mailbox_->answers);
    }
    bool changed = false;
    for (const Answer& answer : answers) {
        ServerRecord& server = servers.at(static_cast<size_t>(answer.server));
        if (server.Host == answer.host && server.Address != answer.address) {
            server.Address = answer.address;
            changed = true;
        }
    }
    return changed;
}

bool HostLookups::Busy() const {
    std::lock_guard lock(mailbox_->mutex);
    return !mailbox_->pending.empty() || mailbox_->lookingUp || !mailbox_->answers.empty();
}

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
