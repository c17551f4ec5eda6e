/*
 * Registers the eight server positions through the engine callback, then, on each 5-second tick,
 * ages every registration, turns overdue lights red and rebuilds the per-server tooltips, the
 * message totals and the indicators. Settings the engine keeps per host are merged across
 * positions that share a host, compared without regard to case, before the engine is told.
 * RegistrationPass sets checking_, and PasswordArrived registers nothing until it is set. Saving
 * writes RegType and every position in one profile update, then hands each position's values to
 * the password store when there is one.
 */
#include "registration.h"

#include <QStringList>
#include <algorithm>

#include "storage/settings.h"
#include "tavox.h"

namespace pelora::core {

namespace {
const QString kCrLf = QStringLiteral("\r\n");
const QString kRule = QStringLiteral("-------------------------");
// A registration older than 16 ticks counts as overdue, and the tooltip shows its age as ticks
// times 5 seconds.
constexpr int kOverdueTicks = 16;
constexpr int kSecondsPerTick = 5;
// The stored modes are the engine's, and ordered from weakest to strictest.
static_assert(storage::encryption::kOff == TAVOX_ENCRYPTION_OFF);
static_assert(storage::encryption::kWhenAgreed == TAVOX_ENCRYPTION_OFFER);
static_assert(storage::encryption::kRequired == TAVOX_ENCRYPTION_REQUIRE);
}  // namespace

bool Registrations::TakesPart(int server) const {
    // Positions are numbered from 1; the alias must be non-blank once trimmed, while the host and
    // the user name need only be non-empty.
    const ServerRecord& s = state_.ServerTable[server];
    return MustRegister(state_.RegType, server) && !s.Host.isEmpty() &&
           !s.Alias.trimmed().isEmpty() && !s.UserName.isEmpty();
}

// Before any acknowledgement the counts are unknown, so they show as "?" and the registration as
// never.
QString Registrations::neverTooltip(int server) const {
    return state_.ServerTable[server].Alias + kCrLf + kCrLf + texts_.LoadText(Text::NewMessages) +
           QStringLiteral(": ?") + kCrLf + texts_.LoadText(Text::OldMessages) +
           QStringLiteral(": ?") + kCrLf + kRule + kCrLf + texts_.LoadText(Text::Registration) +
           QStringLiteral(": never");
}

void Registrations::forEachHost(
    const std::function<void(const QString& host,
                             const std::vector<const ServerRecord*>& positions)>& tell) const {
    QStringList told;  // compared as the engine compares names: case aside
    for (int n = 1; n <= kServerCount; ++n) {
        const QString& host = state_.ServerTable[n].Host;
        if (host.trimmed().isEmpty() || told.contains(host, Qt::CaseInsensitive)) {
            continue;
        }
        told << host;
        std::vector<const ServerRecord*> positions;
        // Starts at n: an earlier position with the same host would already have put it in told.
        // Example: "h1" at position 2 and "H1" at position 5 give one call for "h1" with both
        // records.
        for (int other = n; other <= kServerCount; ++other) {
            const ServerRecord& s = state_.ServerTable[other];
            if (s.Host.compare(host, Qt::CaseInsensitive) == 0) {
                positions.push_back(&s);
            }
        }
        tell(host, positions);
    }
}

void Registrations::TellEncryption() {
    if (!encryption_) {
        return;
    }
    // A host used by two positions gets the stricter mode.
    forEachHost([this](const QString& host, const std::vector<const ServerRecord*>& positions) {
        // Relies on modes rising with strictness: Off at one position and Required at another give
        // Required.
        int mode = 0;
        for (const ServerRecord* s : positions) {
            mode = std::max(mode, s->Encryption);
        }
        encryption_(host, mode);
    });
}

void Registrations::TellCallTokens() {
    if (!callTokens_) {
        return;
    }
    // Required when any position on the host wants them.
    forEachHost([this](const QString& host, const std::vector<const ServerRecord*>& positions) {
        const bool required = std::any_of(positions.begin(), positions.end(),
                                          [](const ServerRecord* s) { return s->CallTokens; });
        callTokens_(host, required);
    });
}

void Registrations::RegistrationPass(const std::function<void(const QString&)>& splash) {
    for (int n = 1; n <= kServerCount; ++n) {
        if (!TakesPart(n)) {
            continue;
        }
        if (splash) {
            splash(QStringLiteral("Register : ") + state_.ServerTable[n].Alias);
        }
        registerServer(n);
    }
    // After the pass the selected server returns to the default, and checking_ lets late passwords
    // register from now on.
    state_.SelectedServer = state_.DefaultServer;
    checking_ = true;
}

void Registrations::registerServer(int server) {
    const ServerRecord& s = state_.ServerTable[server];
    // Red before the request: the acknowledgement may arrive on the
    // engine's thread before this line would otherwise run. A server still
    // waiting for its password stays red until it has registered.
    state_.window.ServerLights[server] = ServerLight::Overdue;
    tooltips_[server] = neverTooltip(server);
    // A pending password sends no request; the light stays red until PasswordArrived calls this
    // again.
    if (register_ && !s.PasswordPending) {
        register_(s.UserName, s.Password, s.Host);
    }
}

void Registrations::PasswordArrived(int server) {
    // A password that arrives before the first pass is left for the pass itself.
    if (checking_ && TakesPart(server)) {
        registerServer(server);
    }
}

void Registrations::CheckTick() {
    for (int n = 1; n <= kServerCount; ++n) {
        // A position whose RegType bit is off keeps its age, light and tooltip as they are.
        if (!MustRegister(state_.RegType, n)) {
            continue;
        }
        int16_t& age = state_.RegistrationAge[n];
        bool overdue = false;
        // The age is tested before it is raised: at 17 the light turns red; at 2 the tooltip shows
        // the raised age, 3 × 5 = "15s.".
        if (age > kOverdueTicks) {
            state_.window.ServerLights[n] = ServerLight::Overdue;
            overdue = true;
        }
        age = static_cast<int16_t>(age + 1);
        const ServerRecord& s = state_.ServerTable[n];
        // A light already red, for instance one set by registerServer, also gets the unknown-count
        // tooltip.
        if (overdue || state_.window.ServerLights[n] == ServerLight::Overdue) {
            tooltips_[n] = neverTooltip(n);
        } else {
            tooltips_[n] = s.Alias + kCrLf + kCrLf + texts_.LoadText(Text::NewMessages) +
                           QStringLiteral(": ") + QString::number(state_.NewMessages[n]) + kCrLf +
                           texts_.LoadText(Text::OldMessages) + QStringLiteral(": ") +
                           QString::number(state_.OldMessages[n]) + kCrLf + kRule + kCrLf +
                           texts_.LoadText(Text::Registration) + QStringLiteral(": ") +
                           QString::number(age * kSecondsPerTick) + QStringLiteral("s.");
        }
        state_.IndicatorMask = state_.NewMessages[n] != 0
                                   ? WithIndicator(state_.IndicatorMask, n)
                                   : WithoutIndicator(state_.IndicatorMask, n);
        UpdateMessageSummary();
    }
}

QString Registrations::UpdateMessageSummary() {
    int newTotal = 0;
    int oldTotal = 0;
    for (int n = 1; n <= kServerCount; ++n) {
        // The directory reports counts that are nobody's messages.
        if (state_.ServerTable[n].Host == directoryHost) {
            newTotal = 0;
            oldTotal = 0;
        } else {
            newTotal += state_.NewMessages[n];
            oldTotal += state_.OldMessages[n];
        }
    }
    newTooltip_ = texts_.LoadText(Text::YouHave) + QString::number(newTotal) +
                  texts_.LoadText(Text::NewMessages);
    oldTooltip_ = texts_.LoadText(Text::YouHave) + QString::number(oldTotal) +
                  texts_.LoadText(Text::OldMessages);
    // Starts from the current mask, so the per-server bits set by CheckTick survive and only the
    // two total indicators change.
    int mask = state_.IndicatorMask;
    mask = newTotal > 0 ? WithIndicator(mask, indicator::kNewMessages)
                        : WithoutIndicator(mask, indicator::kNewMessages);
    mask = oldTotal > 0 ? WithIndicator(mask, indicator::kOldMessages)
                        : WithoutIndicator(mask, indicator::kOldMessages);
    state_.IndicatorMask = mask;
    return texts_.LoadText(Text::YouHave) + QStringLiteral(":") + kCrLf +
           QString::number(state_.MissedCount) + texts_.LoadText(Text::MissedCalls) + kCrLf +
           QString::number(newTotal) + texts_.LoadText(Text::NewMessages) + kCrLf +
           QString::number(oldTotal) + texts_.LoadText(Text::OldMessages);
}

bool Registrations::SaveRegistrations(const storage::ProfileFile& profile) const {
    // One rewrite for all forty-nine keys.
    const bool saved = profile.update([&](storage::ProfileText& text) {
        // The loop stops at the first position that fails, and the lambda then returns false.
        bool ok = text.setValue(storage::section::kGeneral, storage::key::kRegType,
                                QString::number(state_.RegType));
        for (int n = 1; n <= kServerCount && ok; ++n) {
            ok = storage::SetServerSettings(text, n, storedValues(n));
        }
        return ok;
    });
    // The password store hears nothing unless the file update succeeded.
    if (saved && passwords != nullptr) {
        for (int n = 1; n <= kServerCount; ++n) {
            passwords->keep(n, storedValues(n));
        }
    }
    return saved;
}

storage::ServerSettings Registrations::storedValues(int server) const {
    const ServerRecord& s = state_.ServerTable[server];
    storage::ServerSettings values{s.Alias,   s.Host,       s.UserName,  s.Password,
                                   s.Context, s.Encryption, s.CallTokens};
    // A password the keyring holds, or has yet to give, stays there: the
    // file keeps the mark.
    values.passwordInKeyring =
        s.PasswordPending || (passwords != nullptr && passwords->heldByKeyring(values));
    if (values.passwordInKeyring) {
        values.password.clear();
    }
    return values;
}

}  // namespace pelora::core
