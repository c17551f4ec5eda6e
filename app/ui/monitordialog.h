// The monitored-events dialog: rules that turn a caller's number or a DTMF
// digit into an X10 command or an application start.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <functional>

#include "core/monitorform.h"
#include "desktop/language.h"

namespace pelora::ui {

class MonitorDialog : public QDialog {
public:
    // Runs an action; the callback gets its status text when it is done.
    using Runner =
        std::function<void(const QString& action, std::function<void(const QString&)> done)>;
    // Answers a Yes/No question: true for Yes.
    using Asker = std::function<bool(const QString& question)>;
    enum class Notice { Warning, Information };
    using Notifier = std::function<void(Notice notice, const QString& message)>;

    MonitorDialog(core::MonitorForm form, const desktop::Localization& texts, Runner runner,
                  QWidget* parent);

    // Message boxes by default; tests answer and observe here.
    void setAsker(Asker asker) { ask_ = std::move(asker); }
    void setNotifier(Notifier notifier) { notify_ = std::move(notifier); }

    const core::MonitorForm& form() const { return form_; }
    QLineEdit* triggerBox() const { return txtCallerID_; }
    QComboBox* deviceBox() const { return cmbOutDev_; }
    QComboBox* commandBox() const { return cmbOutCmd_; }
    QComboBox* eventBox() const { return cmbMonEvent_; }
    QPushButton* addButton() const { return AdMonButton_; }
    QPushButton* deleteButton() const { return btnDelete_; }
    QPushButton* cleanButton() const { return btnClean_; }
    QPushButton* runButton() const { return btnExecute_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showForm();
    void addEvent();
    void deleteEvent();
    void cleanEvents();
    void runEvent();
    void showRunResult(const QString& action, const QString& status);
    // Says that the settings file could not be written.
    void tellNotWritten(core::MonitorForm::Outcome outcome);

    core::MonitorForm form_;
    const desktop::Localization& texts_;
    Runner runner_;
    Asker ask_;
    Notifier notify_;
    QLineEdit* txtCallerID_;
    QComboBox* cmbOutDev_;
    QComboBox* cmbOutCmd_;
    QComboBox* cmbMonEvent_;
    QPushButton* btnClean_;
    QPushButton* AdMonButton_;
    QPushButton* btnDelete_;
    QPushButton* btnExit_;
    QPushButton* btnExecute_;
};

}  // namespace pelora::ui
