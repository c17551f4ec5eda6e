// A keyring the test answers by hand: requests wait in a queue until the
// test lets them through, as a keyring waiting for its unlock does.
#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <map>

#include "storage/keyring.h"

namespace pelora::test {

class FakeKeyring : public storage::Keyring {
public:
    void read(const QString& account, ReadDone done) override {
        ++reads;
        pending.push_back([this, account, done = std::move(done)] {
            if (!available) {
                done(storage::KeyringOutcome::Unavailable, {});
            } else if (const auto entry = entries.find(account); entry != entries.end()) {
                done(storage::KeyringOutcome::Done, entry->second);
            } else {
                done(storage::KeyringOutcome::NotFound, {});
            }
        });
    }
    void write(const QString& account, const QString& secret, WriteDone done) override {
        ++writes;
        pending.push_back([this, account, secret, done = std::move(done)] {
            if (!available) {
                done(storage::KeyringOutcome::Unavailable);
                return;
            }
            entries[account] = secret;
            done(storage::KeyringOutcome::Done);
        });
    }

    // Answers every request asked so far, and those the answers ask.
    void answerAll() {
        while (!pending.empty()) {
            auto next = std::move(pending.front());
            pending.pop_front();
            next();
        }
    }

    bool available = true;
    int reads = 0;
    int writes = 0;
    std::map<QString, QString> entries;  // account -> secret
    std::deque<std::function<void()>> pending;
};

}  // namespace pelora::test
