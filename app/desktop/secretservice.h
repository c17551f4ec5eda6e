// The desktop's keyring through the Secret Service (GNOME Keyring, KWallet),
// asked without blocking: each answer comes through the event loop.
#pragma once

#include <QObject>

#include "storage/keyring.h"

namespace pelora::desktop {

class SecretServiceKeyring : public storage::Keyring {
public:
    void read(const QString& account, ReadDone done) override;
    void write(const QString& account, const QString& secret, WriteDone done) override;

    // The entry's name as the keyring's own tools show it.
    static QString entryLabel(const QString& account);

private:
    QObject answers_;  // answers that come after the keyring is gone are dropped
};

}  // namespace pelora::desktop
