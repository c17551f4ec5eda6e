// The phonebook window: shows the phonebook form and reports what the user
// does to it.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <functional>

#include "core/phonebookform.h"
#include "desktop/language.h"

namespace pelora::ui {

class PhonebookWindow : public QDialog {
public:
    // Answers a Yes/No question: true for Yes.
    using Asker = std::function<bool(const QString& question)>;
    // Shows a warning.
    using Notifier = std::function<void(const QString& message)>;

    // dial: hands the entry to the main window; false = not idle: the window
    // stays open. changed: after every add, replace or delete (the main
    // window refills its memory keys).
    PhonebookWindow(core::PhonebookForm form, const desktop::Localization& texts,
                    std::function<bool(const core::DialRequest&)> dial,
                    std::function<void()> changed, QWidget* parent);

    // Message boxes by default; tests answer and observe here.
    void setAsker(Asker asker) { ask_ = std::move(asker); }
    void setNotifier(Notifier notifier) { notify_ = std::move(notifier); }

    const core::PhonebookForm& form() const { return form_; }
    QComboBox* positionBox() const { return cmbPosition_; }
    QComboBox* nameBox() const { return cmbName_; }
    QComboBox* numberBox() const { return cmbNumber_; }
    QComboBox* aliasBox() const { return cmbAlias_; }
    QPushButton* searchButton() const { return btnSearch_; }
    QPushButton* addButton() const { return btnAdd_; }
    QPushButton* deleteButton() const { return btnDelete_; }
    QPushButton* dialButton() const { return btnDial_; }
    QPushButton* exitButton() const { return btnCancel_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QComboBox* entryBox(const QString& name, int width);
    void connectBox(QComboBox* box, core::PhonebookForm::Box which);
    // Shows the form; programmatic changes do not count as typing.
    void showForm();
    void search();
    void addOrSave();
    void deleteEntry();
    void dial();

    core::PhonebookForm form_;
    const desktop::Localization& texts_;
    std::function<bool(const core::DialRequest&)> dial_;
    std::function<void()> changed_;
    Asker ask_;
    Notifier notify_;
    int shownRevision_ = -1;
    QComboBox* cmbPosition_;
    QComboBox* cmbName_;
    QComboBox* cmbNumber_;
    QComboBox* cmbAlias_;
    QPushButton* btnSearch_;
    QPushButton* btnAdd_;
    QPushButton* btnDelete_;
    QPushButton* btnDial_;
    QPushButton* btnCancel_;
};

}  // namespace pelora::ui
