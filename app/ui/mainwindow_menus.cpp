// The menu bar, the Language menu, the tray icon and how the window goes to
// the tray and comes back, and the Help menu's About, Content and Call Me.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLayout>
#include <QMessageBox>

#include "core/placement.h"
#include "desktop/about.h"
#include "desktop/desktopopener.h"
#include "fittext.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "storage/settings.h"
#include "twips.h"
#include "wrappingmenubar.h"

namespace pelora::ui {

namespace {

// The Calls menu's entries, in the menu's order.
constexpr Text kCallListEntries[] = {Text::Outgoing, Text::Incoming, Text::Missed, Text::Rejected,
                                     Text::All};

// Fixed captions of the Language menu, in the order of LANGUAGE's values.
const char* const kLanguageCaptions[] = {
    "&User_default", "&English", "&Romanian",   "&German", "&Dutch", "&French",
    "&Spanish",      "&Italian", "&Portuguese", "&Czech",  "&Thai",  "S&wedish",
};
// Shortcuts for the Language menu, paired with kLanguageCaptions by position: entry i of both
// arrays goes to the same action, so a language added to one must be added to the other at the
// same place. F2 belongs to the hidden user-default entry.
const QKeySequence kLanguageKeys[] = {
    QKeySequence(Qt::Key_F2),           QKeySequence(Qt::CTRL | Qt::Key_E),
    QKeySequence(Qt::CTRL | Qt::Key_R), QKeySequence(Qt::CTRL | Qt::Key_G),
    QKeySequence(Qt::CTRL | Qt::Key_D), QKeySequence(Qt::CTRL | Qt::Key_F),
    QKeySequence(Qt::CTRL | Qt::Key_S), QKeySequence(Qt::CTRL | Qt::Key_I),
    QKeySequence(Qt::CTRL | Qt::Key_P), QKeySequence(Qt::CTRL | Qt::Key_C),
    QKeySequence(Qt::CTRL | Qt::Key_T), QKeySequence(Qt::CTRL | Qt::Key_W),
};
// Longest tray tooltip in characters: minimizeToTray cuts the message summary to it with left(),
// so a shorter summary passes whole.
constexpr int kTrayTipLength = 96;

// The help pages: beside the program in the build tree and the install.
QString helpFolder() {
    // Resolved from the executable's folder, not the working directory, so the help is found
    // wherever the program is started from; for a program in /usr/bin this gives
    // /usr/bin/../share/pelora/help, which is /usr/share/pelora/help.
    return QDir(QCoreApplication::applicationDirPath())
        .absoluteFilePath(QStringLiteral("../share/pelora/help"));
}

}  // namespace

// Creates every menu, action and connection with empty captions; setMainCaptions fills the
// translated texts afterwards and again on each language change, so it must run after this. The
// browser, X10 and IR entries get fixed English names here because setMainCaptions never sets
// them.
void MainWindow::buildMenus() {
    // Long titles wrap onto a second row: the window is narrow and fixed in
    // width, so it grows by the rows its menu bar needs and the face keeps
    // its size.
    auto* bar = new WrappingMenuBar(this);
    setMenuWidget(bar);
    // With a fixed size constraint the layout sets the window to its size hint, so each extra menu
    // bar row adds height instead of squeezing the face.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    mnuConfig_ = bar->addMenu(QString());
    mnuAudio_ = mnuConfig_->addAction(QString());
    connect(mnuAudio_, &QAction::triggered, this, &MainWindow::openAudio);
    mnuRegistration_ = mnuConfig_->addAction(QString());
    connect(mnuRegistration_, &QAction::triggered, this, &MainWindow::openRegistration);
    mnuOnTop_ = mnuConfig_->addAction(QString());
    mnuOnTop_->setCheckable(true);
    // The choice takes effect at once and is stored in the General section as "1" or "0".
    connect(mnuOnTop_, &QAction::triggered, this, [this](bool on) {
        setTopmost(on);
        phone_->profile().writeText(storage::section::kGeneral, storage::key::kOnTop,
                                    on ? QStringLiteral("1") : QStringLiteral("0"));
    });
    mnuShowStatus_ = mnuConfig_->addAction(QString());
    mnuShowStatus_->setCheckable(true);
    // Stored as 1 or 0 before the display is changed.
    connect(mnuShowStatus_, &QAction::triggered, this, [this](bool on) {
        phone_->profile().writeInt(storage::section::kGeneral, storage::key::kShowStatus,
                                   on ? 1 : 0);
        applyShowStatus(on);
    });
    mnuBrowser_ = mnuConfig_->addAction(QStringLiteral("Integrate in Browser"));
    connect(mnuBrowser_, &QAction::triggered, this, &MainWindow::integrateInBrowser);
    mnuLng_ = mnuConfig_->addMenu(QString());
    // The group makes the checkable language entries exclusive: checking one in setMainCaptions
    // unchecks the one chosen before.
    languages_ = new QActionGroup(this);
    for (int i = 0; i < desktop::kLanguageMenuEntries; ++i) {
        QAction* a = mnuLng_->addAction(QString::fromLatin1(kLanguageCaptions[i]));
        a->setCheckable(true);
        a->setShortcut(kLanguageKeys[i]);
        languages_->addAction(a);
        // i is captured by value, so each entry passes its own position, which is its place in
        // LANGUAGE's values.
        connect(a, &QAction::triggered, this, [this, i] { chooseLanguage(i); });
        mnuLang_[i] = a;
    }
    // The user-default entry is hidden, but its key still works.
    mnuLang_[0]->setVisible(false);
    // A hidden action's shortcut does not fire, so the hidden entry's F2 would do nothing; this
    // separate action on the window itself carries the same key to chooseLanguage(0).
    auto* userDefault = new QAction(this);
    userDefault->setShortcut(kLanguageKeys[0]);
    connect(userDefault, &QAction::triggered, this, [this] { chooseLanguage(0); });
    addAction(userDefault);
    mnuConfig_->addSeparator();
    mnuOthers_ = mnuConfig_->addAction(QString());
    mnuOthers_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(mnuOthers_, &QAction::triggered, this, &MainWindow::openOthers);
    mnuApp_ = mnuConfig_->addAction(QString());
    mnuApp_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    connect(mnuApp_, &QAction::triggered, this, &MainWindow::openApplications);
    mnuX10_ = mnuConfig_->addAction(QStringLiteral("X10"));
    mnuX10_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    connect(mnuX10_, &QAction::triggered, this, &MainWindow::openX10);
    mnuIR_ = mnuConfig_->addAction(QStringLiteral("IR"));
    mnuIR_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    mnuMonitor_ = mnuConfig_->addAction(QString());
    mnuMonitor_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    connect(mnuMonitor_, &QAction::triggered, this, &MainWindow::openMonitor);
    mnuConfig_->addSeparator();
    mnuExit_ = mnuConfig_->addAction(QString());
    connect(mnuExit_, &QAction::triggered, this, &MainWindow::requestExit);

    mnuCalls_ = bar->addMenu(QString());
    // In the menu's order: outgoing, incoming, missed, rejected, all.
    const int listFilters[] = {core::kCallsOutgoing, core::kCallsIncoming, core::kCallsMissed,
                               core::kCallsRejected, core::kCallsAll};
    // i runs over mnuCallLists_ and reads listFilters here and kCallListEntries in setMainCaptions
    // at the same position, so the third entry opens kCallsMissed under the Missed caption.
    for (size_t i = 0; i < mnuCallLists_.size(); ++i) {
        mnuCallLists_[i] = mnuCalls_->addAction(QString());
        const int filter = listFilters[i];
        // filter is copied into the lambda, so each entry opens its own list.
        connect(mnuCallLists_[i], &QAction::triggered, this, [this, filter] { openCalls(filter); });
    }
    mnuPhonebook_ = bar->addAction(QString());
    connect(mnuPhonebook_, &QAction::triggered, this, &MainWindow::openPhonebook);

    mnuHelp_ = bar->addMenu(QString());
    mnuHelpContent_ = mnuHelp_->addAction(QString());
    connect(mnuHelpContent_, &QAction::triggered, this, &MainWindow::showHelp);
    mnuCallMe_ = mnuHelp_->addAction(QString());
    connect(mnuCallMe_, &QAction::triggered, this, [this] {
        phone_->CallMe();
        executeTick();
    });
    mnuAbout_ = mnuHelp_->addAction(QString());
    connect(mnuAbout_, &QAction::triggered, this, &MainWindow::showAbout);

    // The tray's context menu is built here but only attached when minimizeToTray first creates
    // the tray icon; its captions come from setMainCaptions like the rest.
    mnuSystray_ = new QMenu(this);
    mnuRestore_ = mnuSystray_->addAction(QString());
    connect(mnuRestore_, &QAction::triggered, this, &MainWindow::restoreFromTray);
    mnuSystray_->addSeparator();
    mnuExit2_ = mnuSystray_->addAction(QString());
    connect(mnuExit2_, &QAction::triggered, this, &MainWindow::requestExit);

    // No infrared receiver is supported: the entry shows the option only.
    mnuIR_->setEnabled(false);
}

// The font is applied before any text is set, so the fitCaption calls below measure the new
// captions in the new family.
void MainWindow::setMainCaptions() {
    const desktop::Localization& t = phone_->texts();
    applyLanguageFont();
    setWindowTitle(phone_->windowTitle());
    // Checking the current language through the exclusive group unchecks the previous one;
    // LanguageIndex must lie within mnuLang_.
    mnuLang_[t.LanguageIndex()]->setChecked(true);
    mnuConfig_->setTitle(t.LoadText(Text::Config));
    mnuMonitor_->setText(t.LoadText(Text::ToMonitor));
    mnuOthers_->setText(t.LoadText(Text::Others));
    mnuCalls_->setTitle(t.LoadText(Text::Calls));
    mnuPhonebook_->setText(t.LoadText(Text::Phonebook));
    mnuHelp_->setTitle(t.LoadText(Text::Help));
    mnuAudio_->setText(t.LoadText(Text::Audio));
    mnuRegistration_->setText(t.LoadText(Text::Registration));
    mnuOnTop_->setText(t.LoadText(Text::AlwaysOnTop));
    mnuShowStatus_->setText(t.LoadText(Text::ShowStatus));
    mnuExit_->setText(t.LoadText(Text::Exit));
    mnuExit2_->setText(t.LoadText(Text::Exit));
    // Stops the build if the Calls menu's action array and its caption list differ in length, so
    // the loop below can index both by i.
    static_assert(std::size(kCallListEntries) == std::tuple_size_v<decltype(mnuCallLists_)>);
    for (size_t i = 0; i < mnuCallLists_.size(); ++i) {
        mnuCallLists_[i]->setText(t.LoadText(kCallListEntries[i]));
    }
    mnuHelpContent_->setText(t.LoadText(Text::Content));
    mnuCallMe_->setText(t.LoadText(Text::CallMe));
    mnuLng_->setTitle(t.LoadText(Text::Language));
    mnuAbout_->setText(t.LoadText(Text::About));
    mnuRestore_->setText(t.LoadText(Text::Restore));
    mnuApp_->setText(t.LoadText(Text::Applications));
    label5_->setText(t.LoadText(Text::Speaker));
    label6_->setText(t.LoadText(Text::Mic));
    btnTransfer_->setText(t.LoadText(Text::Transfer));
    btnMute_->setText(t.LoadText(Text::Mute));
    // Some translations are longer than the design's boxes ("Lautsprecher").
    fitCaption(label5_);
    fitCaption(label6_);
    fitCaption(btnTransfer_);
    fitCaption(btnMute_);
    lblCurCall_->setToolTip(t.LoadText(Text::ActiveCallNumber));
    lblDebug_->setToolTip(QStringLiteral("Debug"));
    vuMeter_[0]->setToolTip(t.LoadText(Text::MicrophoneLevel));
    vuMeter_[1]->setToolTip(t.LoadText(Text::SpeakerLevel));
    // The missed-calls tooltip starts with a count of 0, built from the texts before and after the
    // number.
    lblMissed_->setToolTip(t.LoadText(Text::YouHave) + QStringLiteral("0") +
                           t.LoadText(Text::MissedCalls));
    const QString enabled = t.LoadText(Text::Enabled);
    picApp_->setToolTip(QStringLiteral("App ") + enabled);
    picAA_->setToolTip(QStringLiteral("AA ") + enabled);
    picBT_->setToolTip(QStringLiteral("BT ") + enabled);
    picX10_->setToolTip(QStringLiteral("X10 ") + enabled);
    lblNMsg_->setToolTip(QStringLiteral("New Messages"));
    lblOMsg_->setToolTip(QStringLiteral("Old Messages"));
    lblCodec_->setToolTip(QStringLiteral("Audio Codec"));
    picLock_->setToolTip(t.LoadText(Text::EncryptedCallAes128));
    // Redraws the state-dependent parts with the new texts.
    render();
}

void MainWindow::applyLanguageFont() {
    // Each control keeps its size and weight; the family is the one every
    // window uses. Fontconfig supplies the script's glyphs (Thai, Czech).
    static const QStringList kSkipped = {
        QStringLiteral("tim"), QStringLiteral("mnu"), QStringLiteral("men"), QStringLiteral("pic"),
        QStringLiteral("sep"), QStringLiteral("ima"), QStringLiteral("vol")};
    // The families form a fallback list: the first one installed is used, while size and weight
    // stay as each control had them.
    const auto apply = [](QWidget* w) {
        QFont font = w->font();
        font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans"),
                          QStringLiteral("Sans Serif")});
        w->setFont(font);
    };
    apply(this);
    // findChildren searches all descendants; unnamed widgets and names starting with a skipped
    // prefix, compared case-insensitively, keep their font, so a widget named "volRing" is skipped
    // while "label5" is not.
    for (QWidget* w : findChildren<QWidget*>()) {
        const QString name = w->objectName();
        if (name.isEmpty() || std::any_of(kSkipped.begin(), kSkipped.end(), [&](const QString& p) {
                return name.startsWith(p, Qt::CaseInsensitive);
            })) {
            continue;
        }
        apply(w);
    }
}

// The phone switches its texts first, so setMainCaptions reads the new language.
void MainWindow::chooseLanguage(int index) {
    phone_->ChooseLanguage(index);
    setMainCaptions();
    executeTick();
}

void MainWindow::setTopmost(bool on) {
    // Visibility is read before the flag changes, because the change hides the window; only a
    // window that was showing is shown again, so a phone in the tray stays hidden.
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (visible) {
        show();  // changing a window flag hides the window
    }
}

void MainWindow::writeFormPosition() {
    // Before the frame is placed, x() and y() are not yet where it goes.
    const QPoint at = framePosition_.value_or(pos());
    phone_->profile().writeText(storage::section::kGeneral, storage::key::kForm,
                                QStringLiteral("%1,%2").arg(twips(at.x())).arg(twips(at.y())));
}

void MainWindow::minimizeToTray() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Without a tray the task bar is the only way back to the window.
        showMinimized();
        timerFlash_.stop();
        return;
    }
    hide();
    // The tray icon is created once, on first use, with the window's icon, and reused afterwards;
    // only its tooltip is refreshed on each visit.
    if (!tray_) {
        tray_ = std::make_unique<QSystemTrayIcon>(windowIcon());
        tray_->setContextMenu(mnuSystray_);
        connect(
            tray_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A single click (Trigger) or a double click restores the window; other
                // activations, such as the context click, leave the menu to do its work.
                if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) {
                    restoreFromTray();
                }
            });
    }
    QString tip = phone_->registrations().UpdateMessageSummary();
    // CRLF breaks become single newlines before the cut, so each break counts as one character
    // toward kTrayTipLength.
    tip.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    tray_->setToolTip(tip.left(kTrayTipLength));
    tray_->show();
    timerFlash_.stop();  // nothing to flash while hidden
}

void MainWindow::restoreFromTray() {
    if (tray_) {
        tray_->hide();
    }
    // Only the minimised bit is cleared, so other states such as maximised survive; the flash
    // timer stopped on the way to the tray is started again.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    timerFlash_.start();
    render();
}

void MainWindow::requestExit() {
    // The flag lets closeEvent tell Exit from the close box; both Exit entries, in the Config menu
    // and in the tray menu, come here.
    exitRequested_ = true;
    close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!exitRequested_) {
        // The close box sends the phone to the tray; only Exit ends it.
        event->ignore();
        writeFormPosition();
        minimizeToTray();
        return;
    }
    // Only a window showing normally records its place on exit.
    if (!isMinimized() && isVisible()) {
        writeFormPosition();
    }
    // The phone shuts down before the tray icon and splash go away; quit then ends the event loop
    // whatever windows remain.
    phone_->Exit();
    if (tray_) {
        tray_->hide();
    }
    splash_.close();
    event->accept();
    QCoreApplication::quit();
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        // Nothing flashes where nobody sees it: a minimised phone sleeps.
        if (isMinimized()) {
            timerFlash_.stop();
            if (QSystemTrayIcon::isSystemTrayAvailable()) {
                // Queued, so hide() in minimizeToTray runs after Qt has finished this state change
                // rather than inside its handler.
                QMetaObject::invokeMethod(
                    this, [this] { minimizeToTray(); }, Qt::QueuedConnection);
            }
        } else if (!timerFlash_.isActive()) {
            timerFlash_.start();
        }
    } else if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible() &&
               !isMinimized()) {
        // Each time the window loses focus while showing normally its place is written, so the
        // stored place follows the window without waiting for close.
        writeFormPosition();
    }
    // The base class still receives every event, handled here or not.
    QMainWindow::changeEvent(event);
}

void MainWindow::showAbout() {
    QMessageBox box(QMessageBox::NoIcon, kMessageTitle,
                    desktop::AboutText(phone_->texts(), phone_->versionText()), QMessageBox::Ok,
                    this);
    box.exec();
}

void MainWindow::showDialog(QDialog* dialog) {
    // The main window is disabled by hand instead of running the dialog modally; the dialog is
    // enabled explicitly so it stays usable while its parent is disabled.
    setEnabled(false);
    dialog->setEnabled(true);
    // The dialog deletes itself on close; the member pointing to it is cleared in dialogClosed
    // through the finished signal.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Kept above all windows so it cannot end up behind a topmost phone.
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // The size is settled first so CentredOn works with the dialog's final width and height.
    dialog->adjustSize();
    dialog->move(core::CentredOn(geometry(), dialog->width(), dialog->height()));
    connect(dialog, &QDialog::finished, this, [this, dialog] { dialogClosed(dialog); });
    dialog->show();
    dialog->raise();
}

// Clears whichever member matches, so dialogOpen turns false and another dialog can open; the main
// window is then enabled again and redrawn.
void MainWindow::dialogClosed(QDialog* dialog) {
    if (dialog == registrationDialog_) {
        registrationDialog_ = nullptr;
    } else if (dialog == audioDialog_) {
        audioDialog_ = nullptr;
    } else if (dialog == callsWindow_) {
        callsWindow_ = nullptr;
    } else if (dialog == phonebookWindow_) {
        phonebookWindow_ = nullptr;
    } else if (dialog == othersDialog_) {
        othersDialog_ = nullptr;
    } else if (dialog == x10Dialog_) {
        x10Dialog_ = nullptr;
    } else if (dialog == monitorDialog_) {
        monitorDialog_ = nullptr;
    } else if (dialog == applicationDialog_) {
        applicationDialog_ = nullptr;
    }
    if (mnuOnTop_->isChecked()) {
        setTopmost(true);
    }
    setEnabled(true);
    render();
}

bool MainWindow::dialogOpen() const {
    // At most one dialog at a time: every open function returns early while any of these is set.
    return registrationDialog_ || audioDialog_ || callsWindow_ || phonebookWindow_ ||
           othersDialog_ || x10Dialog_ || monitorDialog_ || applicationDialog_;
}

void MainWindow::openRegistration() {
    if (dialogOpen()) {
        return;
    }
    // The form is loaded with the current caller name and number before the dialog shows it.
    core::RegistrationForm form = phone_->registrationForm();
    form.Load(phone_->settings().callerName, phone_->settings().callerNumber);
    registrationDialog_ = new RegistrationDialog(std::move(form), phone_->texts(), this);
    // OK without changes: new registrations take effect through a restart,
    // once the dialog has gone.
    connect(
        registrationDialog_, &QDialog::accepted, this,
        [this] {
            // Calls are dropped before the engine restarts, and captions are refreshed because the
            // window title comes from the phone.
            phone_->DropAllCalls();
            phone_->RestartEngine();
            setMainCaptions();
            executeTick();
        },
        Qt::QueuedConnection);
    showDialog(registrationDialog_);
}

void MainWindow::openAudio() {
    if (dialogOpen()) {
        return;
    }
    // The render callback lets the dialog redraw the main window while it is open.
    audioDialog_ = new AudioDialog(
        phone_->audioForm(), phone_->texts(), [this] { render(); }, this);
    connect(audioDialog_, &QDialog::accepted, this, [this] {
        phone_->PreferredCodecChanged();
        // The devices may have changed: their volume controls with them.
        playVolume_.reset();
        ringVolume_.reset();
    });
    showDialog(audioDialog_);
}

void MainWindow::openOthers() {
    if (dialogOpen()) {
        return;
    }
    othersDialog_ = new OthersDialog(
        phone_->othersForm(), phone_->texts(), [this] { render(); }, this);
    showDialog(othersDialog_);
}

void MainWindow::openX10() {
    // The menu entry is hidden while X10 is off, but its key still reaches it.
    if (dialogOpen() || (phone_->options() & storage::option::kX10) == 0) {
        return;
    }
    x10Dialog_ = new X10Dialog(phone_->x10Form(), phone_->texts(), this);
    showDialog(x10Dialog_);
}

void MainWindow::openApplications() {
    // The menu entry is hidden while applications are off, but its key still
    // reaches it.
    if (dialogOpen() || (phone_->options() & storage::option::kApplications) == 0) {
        return;
    }
    applicationDialog_ = new ApplicationDialog(phone_->applicationForm(), phone_->texts(), this);
    showDialog(applicationDialog_);
}

void MainWindow::openMonitor() {
    if (dialogOpen()) {
        return;
    }
    monitorDialog_ = new MonitorDialog(
        phone_->monitorForm(), phone_->texts(),
        [this](const QString& action, std::function<void(const QString&)> done) {
            // The done callback is handed on to the phone; the window is redrawn right after the
            // action is started.
            phone_->ExecuteAction(action, std::move(done));
            render();
        },
        this);
    showDialog(monitorDialog_);
}

void MainWindow::showHelp() {
    const QString index = QDir(helpFolder()).absoluteFilePath(QStringLiteral("index.html"));
    // Doing nothing would leave the user guessing: say what is missing.
    if (!QFileInfo::exists(index)) {
        StatusLine(QStringLiteral("The help pages are not installed: %1").arg(index));
        return;
    }
    StatusLine(QStringLiteral("Opening the help: %1").arg(index));
    // The opener's word comes when it has ended: the window goes on meanwhile.
    desktop::OpenWithDesktop(index, this, [this, index](const QString& failure) {
        // An empty failure means the opener succeeded: only a failure is reported.
        if (!failure.isEmpty()) {
            StatusLine(
                QStringLiteral("No web browser could show the help: %1 (%2)").arg(index, failure));
        }
    });
}

}  // namespace pelora::ui
