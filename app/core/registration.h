// Registration with the servers: the pass after each engine start, the
// 5-second check of the acknowledgements, the message totals, and the save
// of the registration settings.
#pragma once

#include <QString>
#include <array>
#include <functional>
#include <vector>

#include "appstate.h"
#include "desktop/language.h"
#include "storage/passwordstore.h"
#include "storage/profile.h"
#include "storage/settings.h"

namespace pelora::core {

class Registrations {
public:
    using RegisterFunction =
        std::function<void(const QString& user, const QString& password, const QString& host)>;
    using EncryptionFunction = std::function<void(const QString& host, int mode)>;
    using CallTokensFunction = std::function<void(const QString& host, bool required)>;

    Registrations(AppState& state, const desktop::Localization& texts, RegisterFunction engine,
                  EncryptionFunction encryption = {}, CallTokensFunction callTokens = {})
        : state_(state),
          texts_(texts),
          register_(std::move(engine)),
          encryption_(std::move(encryption)),
          callTokens_(std::move(callTokens)) {}

    // Tells the engine the encryption mode of each server host, after every
    // engine start and before any registration or call. Hosts written the
    // same (case aside) are one server to the engine: the strictest mode of
    // their positions holds, so a clear position never weakens another.
    void TellEncryption();
    // Tells the engine which server hosts' calls must carry call tokens, at
    // the same moment. A host is checked when any of its positions wants it.
    void TellCallTokens();

    // Whether server n takes part: its RegType bit, a host, an alias and a
    // user name.
    bool TakesPart(int server) const;

    // Registers every server that takes part and marks it red until its
    // acknowledgement arrives. splash shows progress ("Register : alias").
    // A server whose password the keyring has not given yet waits for it.
    void RegistrationPass(const std::function<void(const QString&)>& splash = {});
    // Server n's password arrived from the keyring: registers it when the
    // pass has run already.
    void PasswordArrived(int server);

    // One tick of the 5-second check.
    void CheckTick();

    // Recomputes the message totals and their indicators; returns the
    // summary text.
    QString UpdateMessageSummary();

    // Writes REGTYPE, the forty scrambled server keys and the eight
    // encryption modes; passwords then move to the keyring where there is
    // one.
    bool SaveRegistrations(const storage::ProfileFile& profile) const;

    const QString& tooltip(int server) const { return tooltips_.at(server); }
    const QString& newMessagesTooltip() const { return newTooltip_; }
    const QString& oldMessagesTooltip() const { return oldTooltip_; }
    bool checking() const { return checking_; }

    // A host whose message counts do not count: the public IAX directory.
    QString directoryHost = storage::defaults::kDirectoryHost;
    // Where passwords are kept; none: the file alone.
    storage::PasswordStore* passwords = nullptr;

private:
    QString neverTooltip(int server) const;
    void registerServer(int server);
    // Server n's values as the file keeps them.
    storage::ServerSettings storedValues(int server) const;
    // Each host once (names compared without regard to case, as the engine
    // does), with every position that uses it.
    void forEachHost(
        const std::function<void(const QString& host,
                                 const std::vector<const ServerRecord*>& positions)>& tell) const;

    AppState& state_;
    const desktop::Localization& texts_;
    RegisterFunction register_;
    EncryptionFunction encryption_;
    CallTokensFunction callTokens_;
    std::array<QString, kServerCount + 1> tooltips_;
    QString newTooltip_;
    QString oldTooltip_;
    bool checking_ = false;  // timerCheckRegStatus runs after the first pass
};

}  // namespace pelora::core
