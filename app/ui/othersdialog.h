// The Others dialog: the optional features' switches, their ports and the
// auto-answer marks of the phonebook's entries.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include "core/othersform.h"
#include "desktop/language.h"

namespace pelora::ui {

class OthersDialog : public QDialog {
public:
    // changed: an option switched (the main window shows its indicators).
    OthersDialog(core::OthersForm form, const desktop::Localization& texts,
                 std::function<void()> changed, QWidget* parent);

    const core::OthersForm& form() const { return form_; }
    QCheckBox* box(int optionBit) const;
    QComboBox* bluetoothPortBox() const { return cmbBTPort_; }
    QComboBox* x10PortBox() const { return cmbX10Port_; }
    QTreeWidget* autoAnswerList() const { return lstAA_; }
    QPushButton* okButton() const { return btnOK_; }
    QLabel* errorLabel() const { return lblError_; }
    // The right click's toggle of the selected rows' marks.
    void toggleSelectedMarks();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QCheckBox* checkBox(const QString& name, const QString& text, QWidget* parent);
    QComboBox* portBox(const QString& name, int selected, QWidget* parent);
    void fillMarks();
    // The boxes' states and enabling from the form.
    void showForm();
    void ok();

    core::OthersForm form_;
    const desktop::Localization& texts_;
    std::function<void()> changed_;
    QComboBox* cmbBTPort_;
    QCheckBox* chkBT_;
    QComboBox* cmbX10Port_;
    QCheckBox* chkX10_;
    QComboBox* cmbIRPort_;
    QCheckBox* chkIR_;
    QCheckBox* chkAppEna_;
    QCheckBox* chkAA_;
    QCheckBox* chkUnfilt_;
    QCheckBox* chkMon_;
    QTreeWidget* lstAA_;
    QPushButton* btnOK_;
    QPushButton* btnCancel_;
    QLabel* lblError_;
};

}  // namespace pelora::ui
