// The application list: the programs and sound files monitored events may
// start, each under an alias.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <functional>

#include "core/applicationform.h"
#include "desktop/language.h"

namespace pelora::ui {

class ApplicationDialog : public QDialog {
public:
    // Asks for a file to run; empty when none was chosen.
    using FileChooser = std::function<QString()>;
    // Shows a warning.
    using Notifier = std::function<void(const QString& message)>;

    ApplicationDialog(core::ApplicationForm form, const desktop::Localization& texts,
                      QWidget* parent);

    // The file dialog and message boxes by default; tests answer here.
    void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
    void setNotifier(Notifier notifier) { notify_ = std::move(notifier); }

    const core::ApplicationForm& form() const { return form_; }
    QComboBox* aliasBox() const { return cmbApp_; }
    QLineEdit* commandBox() const { return txtApp_; }
    QCheckBox* displayBox() const { return chkDisplay_; }
    QPushButton* saveButton() const { return btnSave_; }
    QPushButton* deleteButton() const { return btnDelete_; }
    QToolButton* fileButton() const { return btnFile_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showForm();
    void browse();
    void save();
    void deleteEntry();
    void settle(core::ApplicationForm::Outcome outcome);

    core::ApplicationForm form_;
    const desktop::Localization& texts_;
    FileChooser chooseFile_;
    Notifier notify_;
    QComboBox* cmbApp_;
    QLineEdit* txtApp_;
    QToolButton* btnFile_;
    QCheckBox* chkDisplay_;
    QPushButton* btnSave_;
    QPushButton* btnDelete_;
    QPushButton* btnExit_;
};

}  // namespace pelora::ui
