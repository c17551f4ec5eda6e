/*
 * Edits one server position at a time: Refresh copies a record from the shared server table into
 * fields, finding it by alias, and changed_ records whether anything was edited since. Ok with no
 * edits asks for a restart; otherwise it checks the passwords, the caller name and that the alias
 * is unique, writes the record, the caller identity and the RegType bit, saves the registrations
 * and reloads. SetDefault writes to the profile at once, without waiting for Ok.
 */
#include "registrationform.h"

#include <iterator>

#include "callcontrol.h"
#include "storage/settings.h"

namespace pelora::core {

namespace {
constexpr int kMinimumCallerName = 2;
// One per mode, in mode order.
constexpr Text kEncryptionChoiceTexts[] = {Text::Off, Text::WhenTheServerAgrees, Text::Required};
// The mode is the index into encryptionChoices, so there must be exactly one text per mode from 0
// to kRequired.
static_assert(std::size(kEncryptionChoiceTexts) == storage::encryption::kRequired + 1);
}  // namespace

QString RegistrationForm::encryptionLabel() const {
    return texts_.LoadText(Text::Encryption);
}

QString RegistrationForm::callTokensLabel() const {
    return texts_.LoadText(Text::CallTokens);
}

QStringList RegistrationForm::encryptionChoices() const {
    QStringList choices;
    for (const Text choice : kEncryptionChoiceTexts) {
        choices << texts_.LoadText(choice);
    }
    return choices;
}

void RegistrationForm::Load(const QString& name, const QString& number) {
    fields = {};
    Refresh();
    PositionChosen(1);
    callerName = name;
    callerNumber = number;
    // Cleared last because PositionChosen can mark the form changed through AliasTyped or Delete.
    changed_ = false;
}

void RegistrationForm::Refresh() {
    aliases_.clear();
    // Only positions with a host, an alias and a user name, none of them blank, are offered as
    // aliases.
    for (int n = 1; n <= kServerCount; ++n) {
        const ServerRecord& s = state_.ServerTable[n];
        if (!s.Host.trimmed().isEmpty() && !s.Alias.trimmed().isEmpty() &&
            !s.UserName.trimmed().isEmpty()) {
            aliases_ << s.Alias;
        }
    }
    for (int n = 1; n <= kServerCount; ++n) {
        const ServerRecord& s = state_.ServerTable[n];
        // The first exact, case-sensitive match wins; with no match the fields are cleared but a
        // typed alias keeps its text.
        if (s.Alias == fields.alias) {
            position_ = n;
            fields.server = s.Host;
            fields.userName = s.UserName;
            fields.password = s.Password;
            fields.password2 = s.Password;
            fields.context = s.Context;
            fields.encryption = s.Encryption;
            fields.callTokens = s.CallTokens;
            fields.registers = MustRegister(state_.RegType, n);
            aliasIsDefault_ = n == state_.DefaultServer;
            return;
        }
    }
    const QString alias = fields.alias;
    clearFields();
    fields.alias = alias;
}

void RegistrationForm::clearFields() {
    fields = {};
    aliasIsDefault_ = false;
}

void RegistrationForm::AliasTyped(const QString& text) {
    fields.alias = text;
    aliasIsDefault_ = false;
    changed_ = true;
}

void RegistrationForm::AliasChosen(const QString& text) {
    fields.alias = text;
    // Choosing an existing alias is not an edit: the fields are reloaded from the table.
    changed_ = false;
    Refresh();
}

void RegistrationForm::PositionChosen(int position) {
    if (position < 1 || position > kServerCount) {
        return;
    }
    position_ = position;
    const QString alias = state_.ServerTable[position].Alias;
    if (alias != fields.alias) {
        AliasTyped(alias);
    }
    if (alias.trimmed().isEmpty()) {
        Delete();
    } else {
        Refresh();
        // Set again because Refresh moves position_ to the first position whose alias matches.
        position_ = position;
    }
}

void RegistrationForm::Edited() {
    changed_ = true;
}

void RegistrationForm::Delete() {
    // Compares with the cleared state, in which callTokens defaults to true, so clearing an empty
    // form does not count as an edit.
    const bool wasEmpty =
        fields.alias.isEmpty() && fields.server.isEmpty() && fields.userName.isEmpty() &&
        fields.password.isEmpty() && fields.password2.isEmpty() && fields.context.isEmpty() &&
        !fields.registers && fields.encryption == storage::encryption::kOff && fields.callTokens;
    clearFields();
    if (!wasEmpty) {
        changed_ = true;
    }
}

void RegistrationForm::SetDefault() {
    state_.setRegType(WithDefaultServer(state_.RegType, position_));
    profile_.writeInt(storage::section::kGeneral, storage::key::kRegType, state_.RegType);
    // Refresh recomputes aliasIsDefault_ from the new default.
    Refresh();
}

RegistrationForm::Outcome RegistrationForm::refuse(Text text, Field field) {
    refusal_ = {texts_.LoadText(text), field};
    return Outcome::Refused;
}

RegistrationForm::Outcome RegistrationForm::Ok() {
    refusal_ = {};
    // With no edits, OK means restart the engine with what is stored.
    if (!changed_) {
        return Outcome::Restart;
    }
    // Compared after trimming, so "abc " matches "abc".
    if (fields.password.trimmed() != fields.password2.trimmed()) {
        return refuse(Text::PasswordDoNotMatch, Field::Password2);
    }
    if (callerName.trimmed().size() < kMinimumCallerName) {
        return refuse(Text::InvalidCallerIdInformation, Field::CallerName);
    }
    const QString alias = fields.alias.trimmed();
    for (int n = 1; n <= kServerCount; ++n) {
        // Compared without regard to case: "Home" at position 3 refuses "home" at position 1; an
        // empty alias is never refused.
        if (n != position_ && !alias.isEmpty() &&
            state_.ServerTable[n].Alias.compare(alias, Qt::CaseInsensitive) == 0) {
            return refuse(Text::AliasInUse, Field::Alias);
        }
    }
    ServerRecord& s = state_.ServerTable[position_];
    s.Alias = alias;
    AssignHost(s, position_, fields.server.trimmed(), lookups_);
    s.UserName = fields.userName.trimmed();
    s.Password = fields.password.trimmed();
    // An empty field leaves a password the keyring has yet to give where it is.
    s.PasswordPending = s.PasswordPending && s.Password.isEmpty();
    s.Context = fields.context.trimmed();
    s.Encryption = fields.encryption;
    s.CallTokens = fields.callTokens;
    profile_.writeText(storage::section::kGeneral, storage::key::kCidName, callerName);
    profile_.writeText(storage::section::kGeneral, storage::key::kCidNumber, callerNumber);
    // One bit per position: position 3 gives bit 8.
    const int bit = 1 << position_;
    state_.setRegType(fields.registers ? (state_.RegType | bit) : (state_.RegType & ~bit));
    registrations_.SaveRegistrations(profile_);
    changed_ = false;
    // The trimmed alias goes back into the field so that Refresh finds the record just written.
    fields.alias = alias;
    Refresh();
    return Outcome::Saved;
}

}  // namespace pelora::core
