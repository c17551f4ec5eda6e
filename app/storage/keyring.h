// The desktop's keyring (the Secret Service: GNOME Keyring, KWallet) as the
// password store sees it. Every operation answers later, on the thread that
// asked: the keyring may first ask the user to unlock it.
#pragma once

#include <QString>
#include <functional>

namespace pelora::storage {

enum class KeyringOutcome {
    Done,
    NotFound,     // a read found no entry for the account
    Unavailable,  // no keyring, or the user declined to unlock it
};

class Keyring {
public:
    virtual ~Keyring() = default;
    using ReadDone = std::function<void(KeyringOutcome outcome, const QString& secret)>;
    using WriteDone = std::function<void(KeyringOutcome outcome)>;
    // account is "user@host", one entry each.
    virtual void read(const QString& account, ReadDone done) = 0;
    virtual void write(const QString& account, const QString& secret, WriteDone done) = 0;
};

}  // namespace pelora::storage
