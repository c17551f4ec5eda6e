// The main window's ways into the call lists and the phonebook: the Calls
// menu, the missed-calls indicator, the Phonebook menu, the memory keys and
// "MEM".
#include "fittext.h"
#include "mainwindow.h"
#include "plaintext.h"

namespace pelora::ui {

namespace {
// The memory key's caption before any shortening.
constexpr char kFullCaption[] = "fullCaption";
const QString kNoPhonebookHeader =
    QStringLiteral("The phonebook file has no [PHONEBOOK] line: it cannot be shown.");
}  // namespace

void MainWindow::renderMemoryKeys() {
    const auto& keys = phone_->dialPreparation().memoryKeys();
    for (int k = 0; k < core::kMemoryKeyCount; ++k) {
        QPushButton* b = btnMem_[static_cast<size_t>(k)];
        const core::MemoryKey& key = keys[static_cast<size_t>(k)];
        if (b->property(kFullCaption).toString() != key.caption) {
            b->setProperty(kFullCaption, key.caption);
            b->setText(key.caption);
            // A long name keeps to its key in a smaller font, and where even
            // the smallest is too wide, it ends in "…" (the tooltip has it
            // whole).
            fitCaption(b);
            if (!captionFits(b)) {
                b->setText(b->fontMetrics().elidedText(key.caption, Qt::ElideRight,
                                                       captionRoom(b).width()));
            }
        }
        const QString tip = plainToolTip(key.tooltip);
        if (b->toolTip() != tip) {
            b->setToolTip(tip);
        }
    }
    btnRecall_->setEnabled(phone_->keypad().panel().memoryEnabled);
}

void MainWindow::recallPressed() {
    phone_->dialPreparation().MemoryRecall();
    render();
}

bool MainWindow::prepareDial(const core::DialRequest& request) {
    const bool prepared = phone_->dialPreparation().Prepare(request);
    render();
    return prepared;
}

void MainWindow::openCalls(int filter) {
    if (dialogOpen()) {
        return;
    }
    // Looking at the missed calls (alone or among all) settles them.
    if (filter == core::kCallsMissed || filter == core::kCallsAll) {
        phone_->ClearMissedCalls();
    }
    core::CallsView view(phone_->callList(), filter, phone_->serverAliases(),
                         phone_->phonebook().text());
    if (!view.Open()) {
        StatusLine(view.error());
        render();
        return;
    }
    phone_->ClearIdleDisplay();
    callsWindow_ = new CallsWindow(
        std::move(view), phone_->texts(),
        [this](const core::DialRequest& request) { return prepareDial(request); }, this);
    showDialog(callsWindow_);
    render();
}

void MainWindow::openPhonebook() {
    if (dialogOpen()) {
        return;
    }
    core::PhonebookForm form(phone_->phonebook(), phone_->serverAliases(),
                             phone_->state().DefaultServer);
    if (!form.Open()) {
        StatusLine(kNoPhonebookHeader);
        return;
    }
    phone_->ClearIdleDisplay();
    phonebookWindow_ = new PhonebookWindow(
        std::move(form), phone_->texts(),
        [this](const core::DialRequest& request) { return prepareDial(request); },
        [this] {
            phone_->dialPreparation().FillMemoryKeys();
            render();
        },
        this);
    showDialog(phonebookWindow_);
    render();
}

}  // namespace pelora::ui
