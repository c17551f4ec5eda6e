// The registration form: edits the eight server positions and the caller
// identity in two steps. An edit turns OK into Save; Save validates and
// stores the position; OK then restarts the engine with what was stored.
// The dialog shows these fields and reports edits; it holds no logic.
#pragma once

#include <QString>
#include <QStringList>

#include "appstate.h"
#include "desktop/language.h"
#include "eventloop.h"
#include "hostlookups.h"
#include "registration.h"
#include "storage/profile.h"
#include "text.h"

namespace pelora::core {

struct ServerFields {
    QString alias;
    QString server;
    QString userName;
    QString password;
    QString password2;
    QString context;
    bool registers = false;
    int encryption = storage::encryption::kOff;
    bool callTokens = true;  // off only for a server that cannot do them
};

class RegistrationForm {
public:
    enum class Outcome { Saved, Refused, Restart };
    // The box a refusal asks the user to correct.
    enum class Field { None, Alias, Password2, CallerName };
    struct Refusal {
        QString text;
        Field field = Field::None;
    };

    // Refusals are the dialog's to show: the main window's status line lies
    // under the dialog.
    // Saved hosts are looked up by lookups (none: a name gets no address).
    RegistrationForm(AppState& state, Registrations& registrations,
                     const storage::ProfileFile& profile, const desktop::Localization& texts,
                     HostLookups* lookups = nullptr)
        : state_(state),
          registrations_(registrations),
          profile_(profile),
          texts_(texts),
          lookups_(lookups) {}

    // Opens on position 1 with the stored caller identity.
    void Load(const QString& callerName, const QString& callerNumber);

    // What the user did.
    void AliasTyped(const QString& text);
    void AliasChosen(const QString& text);
    void PositionChosen(int position);
    void Edited();  // any other field, or the Register box
    void Delete();
    void SetDefault();
    // OK or Save, whichever the button shows. A refusal saves nothing and
    // leaves refusal() set until the next OK.
    Outcome Ok();

    ServerFields fields;
    QString callerName;
    QString callerNumber;

    // The encryption choice's label, and its choices in mode order.
    QString encryptionLabel() const;
    QStringList encryptionChoices() const;
    // The call-token box's caption.
    QString callTokensLabel() const;

    bool changed() const { return changed_; }
    Text okCaption() const { return changed_ ? Text::Save : Text::Ok; }
    int position() const { return position_; }
    const QStringList& aliases() const { return aliases_; }
    bool aliasIsDefault() const { return aliasIsDefault_; }
    int defaultServer() const { return state_.DefaultServer; }
    const Refusal& refusal() const { return refusal_; }

private:
    void Refresh();
    void clearFields();
    Outcome refuse(Text text, Field field);

    AppState& state_;
    Registrations& registrations_;
    const storage::ProfileFile& profile_;
    const desktop::Localization& texts_;
    HostLookups* lookups_;
    bool changed_ = false;
    int position_ = 1;
    QStringList aliases_;
    bool aliasIsDefault_ = false;
    Refusal refusal_;
};

}  // namespace pelora::core
