/*
 * Builds the registration dialog over a RegistrationForm that it holds by value and reads back
 * from at every step. Each user edit writes into the form and then calls showState, which
 * refreshes the OK caption, the default-server number and the alias colour. Picks, Delete and Set
 * default ask the form to change and then refill every box through show. OK asks the form for an
 * outcome, shows any refusal in the error label, and closes with Accepted only on a restart. Enter
 * reaches OK from the server fields and Escape reaches reject, both through KeyDownHandler.
 */
#include "registrationdialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QSignalBlocker>

#include "errorlabel.h"

namespace pelora::ui {

namespace {

// Each box gets an object name and a tooltip, so it can be found by a name that does not depend on
// the localized caption beside it.
QLineEdit* field(QWidget* parent, const QString& name, const QString& tip) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(name);
    box->setToolTip(tip);
    return box;
}

// The echo mode hides what is typed, and the style sheet sets the mask character by its code
// point.
QLineEdit* passwordField(QWidget* parent, const QString& name, const QString& tip) {
    QLineEdit* box = field(parent, name, tip);
    box->setEchoMode(QLineEdit::Password);
    box->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));  // "*"
    return box;
}

}  // namespace

// CustomizeWindowHint with only WindowTitleHint keeps a title bar but asks for no close, minimize
// or maximize buttons, which leaves Exit and Escape as the ways out.
RegistrationDialog::RegistrationDialog(core::RegistrationForm form,
                                       const desktop::Localization& texts, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      form_(std::move(form)),
      texts_(texts) {
    setObjectName(QStringLiteral("frmReg"));
    setWindowTitle(texts.LoadText(Text::RegistrationForm));
    auto* grid = new QGridLayout(this);
    // Puts a localized caption in column 0 of the given row; the row's box goes into column 1.
    const auto label = [&](Text id, int row) {
        auto* l = new QLabel(texts.LoadText(id), this);
        grid->addWidget(l, row, 0);
    };

    label(Text::Alias, 0);
    cmbAlias_ = new QComboBox(this);
    cmbAlias_->setObjectName(QStringLiteral("cmbAlias"));
    cmbAlias_->setEditable(true);
    // Typed text never becomes a list item, so the list holds only the form's aliases, rebuilt by
    // show.
    cmbAlias_->setInsertPolicy(QComboBox::NoInsert);
    // Typing stays typing: only a pick from the list chooses another
    // position. Completion would finish a typed alias into a listed one, and
    // the box itself picks the listed alias that the finished text matches.
    cmbAlias_->setCompleter(nullptr);
    disconnect(cmbAlias_->lineEdit(), &QLineEdit::editingFinished, cmbAlias_, nullptr);
    cmbAlias_->setToolTip(QStringLiteral("Enter an Alias for the server name"));
    cmdDefault_ = new QPushButton(this);
    cmdDefault_->setObjectName(QStringLiteral("cmdDefault"));
    cmdDefault_->setToolTip(QStringLiteral("Set current server as default"));
    // The button's caption is set by showState to the number of the default server, so a narrow
    // fixed width is enough.
    cmdDefault_->setFixedWidth(28);
    auto* aliasRow = new QHBoxLayout;
    aliasRow->addWidget(cmbAlias_);
    aliasRow->addWidget(cmdDefault_);
    grid->addLayout(aliasRow, 0, 1);

    label(Text::Server, 1);
    txtServer_ = field(this, QStringLiteral("txtServer"),
                       QStringLiteral("Enter * Server Name or IP address"));
    grid->addWidget(txtServer_, 1, 1);
    label(Text::Username, 2);
    txtUsername_ = field(this, QStringLiteral("txtUsername"), QStringLiteral("Enter Username"));
    grid->addWidget(txtUsername_, 2, 1);
    label(Text::Password, 3);
    txtPassword_ =
        passwordField(this, QStringLiteral("txtPassword"), QStringLiteral("Enter Password"));
    grid->addWidget(txtPassword_, 3, 1);
    // The confirming box reuses the Password caption, and only its tooltip tells the two rows
    // apart.
    label(Text::Password, 4);
    txtPassword2_ =
        passwordField(this, QStringLiteral("txtPassword2"), QStringLiteral("Re-enter password"));
    grid->addWidget(txtPassword2_, 4, 1);
    label(Text::Context, 5);
    txtContext_ = field(this, QStringLiteral("txtContext"),
                        QStringLiteral("The server's context for your calls (may stay empty)"));
    grid->addWidget(txtContext_, 5, 1);
    // The server's own choice, so it sits with the server's other fields.
    grid->addWidget(new QLabel(form_.encryptionLabel(), this), 6, 0);
    cmbEncryption_ = new QComboBox(this);
    cmbEncryption_->setObjectName(QStringLiteral("cmbEncryption"));
    cmbEncryption_->setToolTip(QStringLiteral("Whether calls with this server are encrypted"));
    // Items follow the form's choice order, so an item index is what gets stored in
    // fields.encryption and what show sets back.
    cmbEncryption_->addItems(form_.encryptionChoices());
    grid->addWidget(cmbEncryption_, 6, 1);

    chkReg_ = new QCheckBox(texts.LoadText(Text::Register), this);
    chkReg_->setObjectName(QStringLiteral("chkReg"));
    chkReg_->setLayoutDirection(Qt::RightToLeft);  // text on the left
    chkReg_->setToolTip(QStringLiteral("Clieck to register with this server"));
    cmbPosition_ = new QComboBox(this);
    cmbPosition_->setObjectName(QStringLiteral("cmbPosition"));
    cmbPosition_->setToolTip(QStringLiteral("Select registration position (1-8)"));
    // Items run from 1 to kServerCount, so index i stands for position i + 1; for example, index 0
    // is position 1.
    for (int n = 1; n <= core::kServerCount; ++n) {
        cmbPosition_->addItem(QString::number(n));
    }
    chkCallTokens_ = new QCheckBox(form_.callTokensLabel(), this);
    chkCallTokens_->setObjectName(QStringLiteral("chkCallTokens"));
    chkCallTokens_->setLayoutDirection(Qt::RightToLeft);
    chkCallTokens_->setToolTip(
        QStringLiteral("Calls from this server must prove where they come from (clear it only "
                       "for a server that cannot)"));
    auto* regRow = new QHBoxLayout;
    regRow->addWidget(chkReg_);
    regRow->addWidget(chkCallTokens_);
    regRow->addStretch();
    regRow->addWidget(new QLabel(texts.LoadText(Text::SrvIndex), this));
    regRow->addWidget(cmbPosition_);
    grid->addLayout(regRow, 7, 0, 1, 2);

    label(Text::Name, 8);
    txtCIDName_ =
        field(this, QStringLiteral("txtCIDName"), QStringLiteral("The name your calls announce"));
    grid->addWidget(txtCIDName_, 8, 1);
    label(Text::Number, 9);
    txtCIDNumber_ = field(this, QStringLiteral("txtCIDNumber"),
                          QStringLiteral("The number your calls announce"));
    grid->addWidget(txtCIDNumber_, 9, 1);

    btnOK_ = new QPushButton(this);
    btnOK_->setObjectName(QStringLiteral("btnOK"));
    btnDelete_ = new QPushButton(texts.LoadText(Text::Delete), this);
    btnDelete_->setObjectName(QStringLiteral("btnDelete"));
    btnCancel_ = new QPushButton(texts.LoadText(Text::Exit), this);
    btnCancel_->setObjectName(QStringLiteral("btnCancel"));
    // With auto-default off, no button becomes the dialog's default, so Enter never presses a
    // button by itself and reaches eventFilter or keyPressEvent instead.
    for (QPushButton* b : {btnOK_, btnDelete_, btnCancel_, cmdDefault_}) {
        b->setAutoDefault(false);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnOK_);
    buttons->addWidget(btnDelete_);
    buttons->addWidget(btnCancel_);
    grid->addLayout(buttons, 10, 0, 1, 2);
    // Refusals show here: the main window's status line is under the dialog.
    lblError_ = newErrorLabel(this);
    grid->addWidget(lblError_, 11, 0, 1, 2);

    // Edits: each box reports to the form; filling by the form is blocked.
    connect(cmbAlias_, &QComboBox::editTextChanged, this, [this](const QString& text) {
        form_.AliasTyped(text);
        showState();
    });
    // A pick loads that alias's server into the form, so every box is refilled from it.
    connect(cmbAlias_, &QComboBox::activated, this, [this](int index) {
        form_.AliasChosen(cmbAlias_->itemText(index));
        show(form_.fields);
    });
    connect(cmbPosition_, &QComboBox::activated, this, [this](int index) {
        // Converts the zero-based item index into the one-based position the form uses.
        form_.PositionChosen(index + 1);
        show(form_.fields);
    });
    // textEdited, unlike textChanged, is not emitted by setText, so show can fill these boxes
    // without a signal blocker. The member pointer picks which ServerFields string a box writes.
    const auto edited = [this](QLineEdit* box, QString core::ServerFields::*member) {
        connect(box, &QLineEdit::textEdited, this, [this, member](const QString& text) {
            form_.fields.*member = text;
            form_.Edited();
            showState();
        });
    };
    edited(txtServer_, &core::ServerFields::server);
    edited(txtUsername_, &core::ServerFields::userName);
    edited(txtPassword_, &core::ServerFields::password);
    edited(txtPassword2_, &core::ServerFields::password2);
    edited(txtContext_, &core::ServerFields::context);
    connect(cmbEncryption_, &QComboBox::activated, this, [this](int index) {
        form_.fields.encryption = index;
        form_.Edited();
        showState();
    });
    // clicked comes only from the user, not from setChecked, and it carries the new checked state.
    connect(chkReg_, &QCheckBox::clicked, this, [this](bool on) {
        form_.fields.registers = on;
        form_.Edited();
        showState();
    });
    connect(chkCallTokens_, &QCheckBox::clicked, this, [this](bool on) {
        form_.fields.callTokens = on;
        form_.Edited();
        showState();
    });
    // Caller name and number are form members outside ServerFields, so show never touches them and
    // the constructor fills them once.
    connect(txtCIDName_, &QLineEdit::textEdited, this, [this](const QString& text) {
        form_.callerName = text;
        form_.Edited();
        showState();
    });
    connect(txtCIDNumber_, &QLineEdit::textEdited, this, [this](const QString& text) {
        form_.callerNumber = text;
        form_.Edited();
        showState();
    });
    // Delete and SetDefault can change both the fields and the alias list, so everything is
    // refilled afterwards.
    connect(btnDelete_, &QPushButton::clicked, this, [this] {
        form_.Delete();
        show(form_.fields);
    });
    connect(cmdDefault_, &QPushButton::clicked, this, [this] {
        form_.SetDefault();
        show(form_.fields);
    });
    connect(btnOK_, &QPushButton::clicked, this, &RegistrationDialog::ok);
    connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);

    // Enter saves or restarts from these; the alias and caller boxes do not
    // take part.
    for (QWidget* w :
         std::initializer_list<QWidget*>{btnOK_, chkReg_, txtServer_, txtUsername_, txtPassword_,
                                         txtPassword2_, txtContext_, cmbEncryption_}) {
        // For each of these widgets, eventFilter turns Enter into ok(). The caller number box is
        // filtered only for focus-in, and its Enter is left to keyPressEvent.
        w->installEventFilter(this);
    }
    txtCIDNumber_->installEventFilter(this);

    // The server boxes come first, then the caller boxes, which are not part of ServerFields.
    // setText emits no textEdited, so none of this counts as an edit.
    show(form_.fields);
    txtCIDName_->setText(form_.callerName);
    txtCIDNumber_->setText(form_.callerNumber);
    showState();
    // Fixed to its contents, and growing when a refusal shows.
    grid->setSizeConstraint(QLayout::SetFixedSize);
}

// Blocks the combo boxes and check boxes for the whole refill, since clear and setEditText emit
// editTextChanged, which would otherwise reach AliasTyped. The blockers are released at the end of
// scope, after showState.
void RegistrationDialog::show(const core::ServerFields& f) {
    const QSignalBlocker b1(cmbAlias_), b2(cmbPosition_), b3(chkReg_), b4(cmbEncryption_),
        b5(chkCallTokens_);
    cmbAlias_->clear();
    cmbAlias_->addItems(form_.aliases());
    // The edit text is set after the items, so the first item, made current when the list is
    // refilled, does not decide what the box shows.
    cmbAlias_->setEditText(f.alias);
    // Position 1 is item 0.
    cmbPosition_->setCurrentIndex(form_.position() - 1);
    txtServer_->setText(f.server);
    txtUsername_->setText(f.userName);
    txtPassword_->setText(f.password);
    txtPassword2_->setText(f.password2);
    txtContext_->setText(f.context);
    cmbEncryption_->setCurrentIndex(f.encryption);
    chkReg_->setChecked(f.registers);
    chkCallTokens_->setChecked(f.callTokens);
    showState();
}

// Reads only the form's state, so it is cheap to call after every edit and every refill. The alias
// box turns green while the form reports the shown alias as the default and is white otherwise.
void RegistrationDialog::showState() {
    btnOK_->setText(texts_.LoadText(form_.okCaption()));
    cmdDefault_->setText(QString::number(form_.defaultServer()));
    cmbAlias_->setStyleSheet(form_.aliasIsDefault()
                                 ? QStringLiteral("QComboBox { background: #00ff00; }")
                                 : QStringLiteral("QComboBox { background: #ffffff; }"));
}

void RegistrationDialog::ok() {
    const core::RegistrationForm::Outcome outcome = form_.Ok();
    // The refusal is shown before the outcome is acted on, so an outcome with empty refusal text
    // hides an earlier error.
    showRefusal();
    switch (outcome) {
        case core::RegistrationForm::Outcome::Restart:
            // The dialog closes with Accepted, which the header names as the restart result.
            accept();
            return;
        case core::RegistrationForm::Outcome::Saved:
            // The dialog stays open, and the boxes and the alias list are refilled from the saved
            // form.
            show(form_.fields);
            return;
        case core::RegistrationForm::Outcome::Refused:
            return;
    }
}

// Shows the refusal text and hides the label when that text is empty. It then moves focus to the
// refused box with its text selected, so that typing replaces it. Field::None leaves the focus
// where it is.
void RegistrationDialog::showRefusal() {
    const core::RegistrationForm::Refusal& refusal = form_.refusal();
    lblError_->setText(refusal.text);
    lblError_->setVisible(!refusal.text.isEmpty());
    QLineEdit* box = nullptr;
    switch (refusal.field) {
        case core::RegistrationForm::Field::None:
            return;
        case core::RegistrationForm::Field::Alias:
            box = cmbAlias_->lineEdit();
            break;
        case core::RegistrationForm::Field::Password2:
            box = txtPassword2_;
            break;
        case core::RegistrationForm::Field::CallerName:
            box = txtCIDName_;
            break;
    }
    box->setFocus(Qt::OtherFocusReason);
    box->selectAll();
}

// Codes 27 (Escape) and 13 (Enter) come from keyPressEvent and eventFilter; any other code does
// nothing.
void RegistrationDialog::KeyDownHandler(int code) {
    if (code == 27) {
        reject();
    } else if (code == 13) {
        ok();
    }
}

bool RegistrationDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && watched == txtCIDNumber_) {
        // Entering the caller number box counts as an edit.
        form_.Edited();
        showState();
    }
    // Returning true consumes Enter, so the watched widget, for example a button or the encryption
    // box, does not act on it as well.
    if (event->type() == QEvent::KeyPress && watched != txtCIDNumber_) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            KeyDownHandler(13);
            return true;
        }
    }
    // Other events, focus-in included, go on to the widget as usual.
    return QDialog::eventFilter(watched, event);
}

// Receives keys that the focused widget left unhandled.
void RegistrationDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        KeyDownHandler(27);
        return;
    }
    // Enter stops here, before QDialog::keyPressEvent, which would otherwise press a default
    // button or accept the dialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        return;  // the alias and caller boxes: Enter does nothing
    }
    QDialog::keyPressEvent(event);
}

}  // namespace pelora::ui
