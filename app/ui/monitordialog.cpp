/*
 * Edits the monitored-event rules through a core::MonitorForm that the dialog holds by value.
 * Widget signals pass the user's choices into the form, and showForm copies the form's lists,
 * indexes and trigger back into the widgets. Add, delete and clean each call the form, report a
 * refusal or an unwritten settings file through notify_, and then show the form again. The run
 * button hands the chosen action to runner_, whose answer may come after the dialog has closed.
 * Questions and messages go through ask_ and notify_, which default to message boxes and can be
 * replaced.
 */
#include "monitordialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "dialogparts.h"
#include "messagebox.h"

namespace pelora::ui {

namespace {
const QString kTriggerLabel = QStringLiteral("CallerID/DTMF");

// Signals stay blocked while the box is refilled and its index set, so no listener sees a change
// that came from the form rather than the user.
void setItems(QComboBox* box, const QStringList& items, int current) {
    const QSignalBlocker block(box);
    ShowItems(box, items);
    box->setCurrentIndex(current);
}
}  // namespace

MonitorDialog::MonitorDialog(core::MonitorForm form, const desktop::Localization& texts,
                             Runner runner, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      form_(std::move(form)),
      texts_(texts),
      runner_(std::move(runner)),
      ask_([this](const QString& question) {
          // No is the default button, so pressing Enter in the question keeps the rule.
          return QMessageBox::question(this, kMessageTitle, question,
                                       QMessageBox::Yes | QMessageBox::No,
                                       QMessageBox::No) == QMessageBox::Yes;
      }),
      notify_([this](Notice notice, const QString& message) {
          if (notice == Notice::Warning) {
              QMessageBox::warning(this, kMessageTitle, message);
          } else {
              QMessageBox::information(this, kMessageTitle, message);
          }
      }) {
    setObjectName(QStringLiteral("frmMonitor"));
    setWindowTitle(texts.LoadText(Text::MonitoredEventsDefinition));
    setWindowIcon(QIcon(QStringLiteral(":/icons/pelora.svg")));
    auto* top = new QVBoxLayout(this);

    auto* addFrame = new QGroupBox(texts.LoadText(Text::AddMonitoredEvent), this);
    addFrame->setObjectName(QStringLiteral("Frame1"));
    auto* grid = new QGridLayout(addFrame);
    grid->addWidget(new QLabel(kTriggerLabel, addFrame), 0, 0);
    txtCallerID_ = new QLineEdit(addFrame);
    txtCallerID_->setObjectName(QStringLiteral("txtCallerID"));
    grid->addWidget(txtCallerID_, 0, 1);
    grid->addWidget(new QLabel(texts.LoadText(Text::OutDev), addFrame), 1, 0);
    cmbOutDev_ = new QComboBox(addFrame);
    cmbOutDev_->setObjectName(QStringLiteral("cmbOutDev"));
    grid->addWidget(cmbOutDev_, 1, 1);
    grid->addWidget(new QLabel(texts.LoadText(Text::OutCmd), addFrame), 2, 0);
    cmbOutCmd_ = new QComboBox(addFrame);
    cmbOutCmd_->setObjectName(QStringLiteral("cmbOutCmd"));
    grid->addWidget(cmbOutCmd_, 2, 1);
    top->addWidget(addFrame);

    auto* eventsFrame = new QGroupBox(texts.LoadText(Text::AvailableMonitoredEvents), this);
    eventsFrame->setObjectName(QStringLiteral("Frame2"));
    auto* eventsRow = new QHBoxLayout(eventsFrame);
    cmbMonEvent_ = new QComboBox(eventsFrame);
    cmbMonEvent_->setObjectName(QStringLiteral("cmbMonEvent"));
    // The events box is sized for 24 characters rather than its longest rule, so a long rule does
    // not widen the dialog.
    cmbMonEvent_->setMinimumContentsLength(24);
    cmbMonEvent_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    btnExecute_ = new QPushButton(texts.LoadText(Text::Run), eventsFrame);
    btnExecute_->setObjectName(QStringLiteral("btnExecute"));
    eventsRow->addWidget(cmbMonEvent_, 1);
    eventsRow->addWidget(btnExecute_);
    top->addWidget(eventsFrame);

    btnClean_ = new QPushButton(texts.LoadText(Text::Clean), this);
    btnClean_->setObjectName(QStringLiteral("btnClean"));
    AdMonButton_ = new QPushButton(texts.LoadText(Text::Add), this);
    AdMonButton_->setObjectName(QStringLiteral("AdMonButton"));
    btnDelete_ = new QPushButton(texts.LoadText(Text::Delete), this);
    btnDelete_->setObjectName(QStringLiteral("btnDelete"));
    btnExit_ = new QPushButton(texts.LoadText(Text::Exit), this);
    btnExit_->setObjectName(QStringLiteral("btnExit"));
    auto* buttons = new QHBoxLayout;
    // With auto-default off, none of these buttons becomes the dialog's default, so Enter does not
    // press whichever button last had focus.
    for (QPushButton* b : {btnClean_, AdMonButton_, btnDelete_, btnExit_, btnExecute_}) {
        b->setAutoDefault(false);
    }
    // The run button is left out here because it already sits beside the events box.
    for (QPushButton* b : {btnClean_, AdMonButton_, btnDelete_, btnExit_}) {
        buttons->addWidget(b);
    }
    top->addLayout(buttons);

    // A device choice is followed by showForm, which reads every list and index back from the
    // form; command and event choices are only passed to the form.
    connect(cmbOutDev_, &QComboBox::activated, this, [this](int index) {
        form_.ChooseDevice(index);
        showForm();
    });
    connect(cmbOutCmd_, &QComboBox::activated, this,
            [this](int index) { form_.ChooseCommand(index); });
    connect(cmbMonEvent_, &QComboBox::activated, this,
            [this](int index) { form_.ChooseEvent(index); });
    // textEdited fires for typing only, not for the setText in showForm, so showing the trigger
    // does not feed it back into the form.
    connect(txtCallerID_, &QLineEdit::textEdited, this,
            [this](const QString& typed) { form_.SetTrigger(typed); });
    connect(AdMonButton_, &QPushButton::clicked, this, &MonitorDialog::addEvent);
    connect(btnDelete_, &QPushButton::clicked, this, &MonitorDialog::deleteEvent);
    connect(btnClean_, &QPushButton::clicked, this, &MonitorDialog::cleanEvents);
    connect(btnExecute_, &QPushButton::clicked, this, &MonitorDialog::runEvent);
    connect(btnExit_, &QPushButton::clicked, this, &QDialog::reject);
    // The form must be loaded before showForm, which reads its lists and indexes.
    form_.Load();
    showForm();
    // Set after all widgets are added, so the dialog takes its layout's size and cannot be
    // resized.
    top->setSizeConstraint(QLayout::SetFixedSize);
}

void MonitorDialog::showForm() {
    setItems(cmbOutDev_, form_.devices(), form_.deviceIndex());
    setItems(cmbOutCmd_, form_.commands(), form_.commandIndex());
    setItems(cmbMonEvent_, form_.events(), form_.eventIndex());
    // With no rules there is nothing to delete, so the button is disabled.
    btnDelete_->setEnabled(!form_.events().isEmpty());
    // The text is set only when it differs, so text the user is typing keeps its caret.
    if (txtCallerID_->text() != form_.trigger()) {
        txtCallerID_->setText(form_.trigger());
    }
}

void MonitorDialog::tellNotWritten(core::MonitorForm::Outcome outcome) {
    if (outcome == core::MonitorForm::Outcome::NotWritten) {
        notify_(Notice::Warning, kSettingsNotWritten);
    }
}

void MonitorDialog::addEvent() {
    // The box's current text is read again before Add, so the form adds the text the user sees
    // even if no textEdited reached it.
    form_.SetTrigger(txtCallerID_->text());
    const core::MonitorForm::Outcome outcome = form_.Add();
    // A refused rule shows the form's reason and a request to enter it again; tellNotWritten then
    // stays silent, because it reacts only to NotWritten.
    if (outcome == core::MonitorForm::Outcome::Refused) {
        notify_(Notice::Warning, texts_.LoadText(form_.refusalText()) + QLatin1Char('\n') +
                                     texts_.LoadText(Text::PleaseEnterItAgain));
    }
    tellNotWritten(outcome);
    showForm();
}

void MonitorDialog::deleteEvent() {
    const QString rule = form_.chosenEvent();
    // With no rule chosen, nothing is deleted and no question is asked.
    if (rule.isEmpty()) {
        return;
    }
    const QString question =
        texts_.LoadText(Text::DeleteEventQuestion) + rule + QStringLiteral(" ?");
    if (!ask_(question)) {
        return;
    }
    tellNotWritten(form_.Delete());
    showForm();
}

void MonitorDialog::cleanEvents() {
    // The form is shown before any message, so the list behind the message box already lacks the
    // deleted rules.
    const core::MonitorForm::CleanReport report = form_.Clean();
    showForm();
    if (report.outcome == core::MonitorForm::Outcome::NotWritten) {
        tellNotWritten(report.outcome);
        return;
    }
    if (report.deleted.isEmpty()) {
        notify_(Notice::Information, texts_.LoadText(Text::NoOrphanedEvents));
        return;
    }
    // The message is the caption, a blank line, then one deleted rule per line.
    QString message = texts_.LoadText(Text::OrphanedEventsDeleted) + QStringLiteral("\n\n");
    for (const QString& rule : report.deleted) {
        message += rule + QLatin1Char('\n');
    }
    notify_(Notice::Information, message);
}

void MonitorDialog::runEvent() {
    const QString action = form_.chosenAction();
    if (action.isEmpty()) {
        return;
    }
    // An X10 command answers when the controller has: the dialog may be
    // closed or gone by then.
    QPointer<MonitorDialog> self(this);
    // The callback keeps its own copy of action. A QPointer becomes null once the dialog is
    // destroyed, and the visibility check skips a dialog that was closed but still exists.
    runner_(action, [self, action](const QString& status) {
        MonitorDialog* dialog = self.data();
        if (dialog && dialog->isVisible()) {
            dialog->showRunResult(action, status);
        }
    });
}

void MonitorDialog::showRunResult(const QString& action, const QString& status) {
    notify_(Notice::Information,
            texts_.LoadText(Text::SendingCommand) + action + QLatin1Char('\n') + status);
}

// Escape closes the dialog through reject, as the Exit button does.
void MonitorDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace pelora::ui
