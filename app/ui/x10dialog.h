// The X10 device dialog: names for the X10 addresses the user switches.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <functional>

#include "core/x10form.h"
#include "desktop/language.h"

namespace pelora::ui {

class X10Dialog : public QDialog {
public:
    // Answers a Yes/No question: true for Yes.
    using Asker = std::function<bool(const QString& question)>;
    // Shows a warning.
    using Notifier = std::function<void(const QString& message)>;

    X10Dialog(core::X10DeviceForm form, const desktop::Localization& texts, QWidget* parent);

    // Message boxes by default; tests answer and observe here.
    void setAsker(Asker asker) { ask_ = std::move(asker); }
    void setNotifier(Notifier notifier) { notify_ = std::move(notifier); }

    const core::X10DeviceForm& form() const { return form_; }
    QComboBox* houseBox() const { return HCListbox_; }
    QComboBox* unitBox() const { return DCListbox_; }
    QComboBox* descriptionBox() const { return X10DescCombo_; }
    QPushButton* addButton() const { return X10AddButton_; }
    QPushButton* deleteButton() const { return X10DelButton_; }

    // Reloads the device names from the settings file.
    void LoadX10Devices();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showForm();
    void addOrEdit();
    void deleteDevice();
    // Runs a question the form asked for, and reports a refusal.
    void settle(core::X10DeviceForm::Outcome outcome);

    core::X10DeviceForm form_;
    const desktop::Localization& texts_;
    Asker ask_;
    Notifier notify_;
    QComboBox* HCListbox_;
    QComboBox* DCListbox_;
    QComboBox* X10DescCombo_;
    QPushButton* btnCancel_;
    QPushButton* X10AddButton_;
    QPushButton* X10DelButton_;
};

}  // namespace pelora::ui
