// The registration dialog: shows the registration form and reports edits.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "core/registrationform.h"

namespace pelora::ui {

// Owns its copy of the form. Changes made through form() are not shown in the boxes until the
// dialog next runs show.
class RegistrationDialog : public QDialog {
public:
    // Result codes: Rejected (Exit), Accepted (restart the engine).
    RegistrationDialog(core::RegistrationForm form, const desktop::Localization& texts,
                       QWidget* parent);

    // Esc closes; Enter is OK.
    void KeyDownHandler(int code);
    // Gives mutable access, so a caller can read or change the form after edits without going
    // through the widgets.
    core::RegistrationForm& form() { return form_; }

    QComboBox* aliasBox() const { return cmbAlias_; }
    QComboBox* positionBox() const { return cmbPosition_; }
    QLineEdit* serverBox() const { return txtServer_; }
    QLineEdit* userBox() const { return txtUsername_; }
    QLineEdit* passwordBox() const { return txtPassword_; }
    QLineEdit* password2Box() const { return txtPassword2_; }
    QLineEdit* contextBox() const { return txtContext_; }
    QLineEdit* callerNameBox() const { return txtCIDName_; }
    QComboBox* encryptionBox() const { return cmbEncryption_; }
    QCheckBox* registerBox() const { return chkReg_; }
    QCheckBox* callTokensBox() const { return chkCallTokens_; }
    QPushButton* okButton() const { return btnOK_; }
    QPushButton* deleteButton() const { return btnDelete_; }
    QPushButton* defaultButton() const { return cmdDefault_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void show(const core::ServerFields& f);  // fills the boxes without counting as edits
    // Refreshes only the OK caption, the default-server number and the alias colour; it leaves the
    // box contents alone.
    void showState();
    // Acts on the form's Ok outcome: accept on restart, refill on save, stay unchanged on refusal.
    void ok();
    void showRefusal();

    core::RegistrationForm form_;
    // Held by reference, so the Localization must outlive the dialog, because showState loads
    // captions from it after construction.
    const desktop::Localization& texts_;
    QComboBox* cmbAlias_;
    QPushButton* cmdDefault_;
    QLineEdit* txtServer_;
    QLineEdit* txtUsername_;
    QLineEdit* txtPassword_;
    QLineEdit* txtPassword2_;
    QLineEdit* txtContext_;
    QComboBox* cmbEncryption_;
    QCheckBox* chkReg_;
    QCheckBox* chkCallTokens_;
    QComboBox* cmbPosition_;
    QLineEdit* txtCIDName_;
    QLineEdit* txtCIDNumber_;
    QPushButton* btnOK_;
    QPushButton* btnDelete_;
    QPushButton* btnCancel_;
    // Visible only while the form's refusal text is non-empty.
    QLabel* lblError_;
};

}  // namespace pelora::ui
