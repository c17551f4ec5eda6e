/*
 * Decides where each server's password lives and moves it from the settings file into the keyring.
 * fetch answers from the file, from held_ (passwords the keyring confirmed this run), or by
 * starting a keyring read; keep writes to the keyring and, once the write is confirmed, rewrites
 * the profile so it holds only the mark. Both keyring callbacks capture a weak_ptr to self_, so
 * answers arriving after the store is destroyed do nothing. An Unavailable read or any failed
 * write sets unavailable_, after which neither method asks the keyring again.
 */
#include "passwordstore.h"

namespace pelora::storage {

PasswordStore::PasswordStore(const ProfileFile& profile, Keyring* keyring, PlaceKnown placeKnown)
    : profile_(profile), keyring_(keyring), placeKnown_(std::move(placeKnown)) {}

QString PasswordStore::accountOf(const QString& userName, const QString& host) {
    return userName + QLatin1Char('@') + host;
}

QString PasswordStore::accountOf(const ServerSettings& values) {
    return accountOf(values.userName, values.host);
}

// Place::File marks the keyring unusable for the rest of the run; the callback hears only the
// first place learnt, so a Keyring after File goes unreported.
void PasswordStore::placeKnown(Place place) {
    if (place == Place::File) {
        unavailable_ = true;  // asked once: a declined unlock is not asked again
    }
    if (!told_) {
        told_ = true;
        if (placeKnown_) {
            placeKnown_(place);
        }
    }
}

PasswordStore::Fetch PasswordStore::fetch(const ServerSettings& stored, QString& password,
                                          Arrived arrived) {
    if (!stored.passwordInKeyring) {
        password = stored.password;
        return Fetch::Now;
    }
    const QString account = accountOf(stored);
    // A password the keyring confirmed earlier this run is answered at once, without a second
    // read.
    if (const auto known = held_.find(account); known != held_.end()) {
        password = known->second;
        return Fetch::Now;
    }
    password.clear();
    if (!usable()) {
        return Fetch::Never;
    }
    std::weak_ptr<PasswordStore*> alive = self_;
    keyring_->read(account, [alive, account, arrived = std::move(arrived)](KeyringOutcome outcome,
                                                                           const QString& secret) {
        const auto self = alive.lock();
        if (!self) {
            return;
        }
        PasswordStore& store = **self;
        if (outcome == KeyringOutcome::Done) {
            store.held_[account] = secret;
            store.placeKnown(Place::Keyring);
        } else if (outcome == KeyringOutcome::Unavailable) {
            store.placeKnown(Place::File);
        }
        if (arrived) {
            arrived(outcome == KeyringOutcome::Done ? std::optional<QString>(secret)
                                                    : std::nullopt);
        }
    });
    return Fetch::Later;
}

bool PasswordStore::heldByKeyring(const ServerSettings& values) const {
    const auto known = held_.find(accountOf(values));
    // The cached password must equal the file's current one, so after the user changes it keep
    // writes the new one.
    return known != held_.end() && known->second == values.password && !values.password.isEmpty();
}

void PasswordStore::keep(int server, const ServerSettings& values) {
    if (values.passwordInKeyring || values.password.isEmpty() || heldByKeyring(values)) {
        return;
    }
    if (!usable()) {
        return;  // the file keeps it
    }
    const QString account = accountOf(values);
    const QString password = values.password;
    std::weak_ptr<PasswordStore*> alive = self_;
    keyring_->write(account, password, [alive, server, account, password](KeyringOutcome outcome) {
        const auto self = alive.lock();
        if (!self) {
            return;
        }
        PasswordStore& store = **self;
        if (outcome != KeyringOutcome::Done) {
            store.placeKnown(Place::File);
            return;
        }
        store.held_[account] = password;
        store.placeKnown(Place::Keyring);
        // Only the values that went to the keyring lose their password:
        // the user may have saved others meanwhile.
        store.profile_.update([&](ProfileText& text) {
            ServerSettings now = ReadServerSettings(text, server);
            // Returning false leaves the profile unchanged when the values now hold another
            // account or password, or already carry the mark.
            if (now.passwordInKeyring || accountOf(now) != account || now.password != password) {
                return false;
            }
            now.passwordInKeyring = true;
            return SetServerSettings(text, server, now);
        });
    });
}

}  // namespace pelora::storage
