// Where the servers' passwords are kept: in the desktop's keyring when there
// is one, the settings file then holding only a mark; otherwise scrambled in
// the settings file. A password moves into the keyring only after the file
// holds it, and leaves the file only once the keyring confirmed the write,
// so a keyring that fails never loses one.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "keyring.h"
#include "profile.h"
#include "settings.h"

namespace pelora::storage {

class PasswordStore {
public:
    // Where passwords turned out to be kept, said once per run.
    enum class Place { Keyring, File };
    using PlaceKnown = std::function<void(Place place)>;
    // A read password; nothing when the keyring gave none.
    using Arrived = std::function<void(const std::optional<QString>& password)>;

    // Without a keyring every password stays in the file, and nothing is
    // said about it.
    PasswordStore(const ProfileFile& profile, Keyring* keyring, PlaceKnown placeKnown = {});
    // Answers find the store by its address.
    PasswordStore(const PasswordStore&) = delete;
    PasswordStore& operator=(const PasswordStore&) = delete;

    // The keyring's entry for a server: one per account, "user@host".
    static QString accountOf(const QString& userName, const QString& host);
    static QString accountOf(const ServerSettings& values);

    enum class Fetch {
        Now,    // password holds it: the file had it, or the keyring gave it before
        Later,  // a keyring read started; arrived answers
        Never,  // the keyring holds it but cannot be asked
    };
    // The password of server values read from the file.
    Fetch fetch(const ServerSettings& stored, QString& password, Arrived arrived);

    // Server n's values are in the file: moves a password still held there
    // into the keyring, then leaves only the mark in the file, unless the
    // values changed meanwhile.
    void keep(int server, const ServerSettings& values);

    // Whether the keyring holds exactly this password for this account, so
    // the file needs only the mark.
    bool heldByKeyring(const ServerSettings& values) const;

private:
    void placeKnown(Place place);
    bool usable() const { return keyring_ != nullptr && !unavailable_; }

    const ProfileFile& profile_;
    Keyring* keyring_;
    PlaceKnown placeKnown_;
    bool unavailable_ = false;
    bool told_ = false;
    std::map<QString, QString> held_;  // account -> password the keyring confirmed
    // Answers that come after the store is gone do nothing.
    std::shared_ptr<PasswordStore*> self_ = std::make_shared<PasswordStore*>(this);
};

}  // namespace pelora::storage
