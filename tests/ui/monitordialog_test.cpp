// The monitored-events dialog and the application list under the offscreen
// platform, with the real core and engine; X10 commands reach a CM11
// simulator on a pty, programs really start.
#include <sys/stat.h>

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "cm11sim.h"
#include "storage/settings.h"
#include "testbed.h"
#include "ui/mainwindow.h"

using namespace std::chrono_literals;
using pelora::ui::ApplicationDialog;
using pelora::ui::MainWindow;
using pelora::ui::MonitorDialog;
namespace option = pelora::storage::option;
namespace key = pelora::storage::key;
using pelora::storage::section::kGeneral;

// Qt Test runs init before and cleanup after every private slot, so each test gets a new temp dir,
// server and window; messages is cleared there, while answerYes keeps whatever the previous test
// set.
class MonitorDialogTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void menusFollowTheOptions();
    void addRefusesBadTriggersAndStoresRules();
    void deleteAsksAndCleanReports();
    void runStartsAProgramAndSaysSo();
    void runSendsAnX10CommandAndReportsWhenDone();
    void applicationsAreSavedCheckedAndDeleted();
    void messageBoxesCarryTheProgramsName();
    void shownProgramsOutputIsReadWithoutThePhoneLink();

private:
    // One notice or question captured by the replacement callbacks in place of a message box;
    // notices from the application dialog leave kind empty.
    struct Message {
        QString kind;  // "warning", "information" or "question"
        QString text;
    };
    // Builds a new ProfileFile on pelora.cfg in the temp dir on each call, used both to seed the
    // profile before the window starts and to check what the dialogs wrote.
    pelora::storage::ProfileFile profile() const {
        return pelora::storage::ProfileFile(dir->file(QStringLiteral("pelora.cfg")));
    }
    void startWindow(int options, const QStringList& arguments = {});
    MonitorDialog* openMonitor();
    ApplicationDialog* openApplications();
    // A real left click, so the button's clicked signal runs as it would for a user.
    static void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
    // All item texts of a combo box in order, so a whole list compares with one QCOMPARE.
    static QStringList items(QComboBox* box) {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i) {
            texts << box->itemText(i);
        }
        return texts;
    }

    // Set by init from the TestBed; cleanup destroys the window before stopping the server.
    std::unique_ptr<pelora::test::TempDir> dir;
    std::unique_ptr<pelora::test::Process> server;
    std::unique_ptr<MainWindow> window;
    // Filled in order by the callbacks installed in openMonitor and openApplications; tests check
    // the last entry or the count.
    std::vector<Message> messages;
    // What the installed asker answers to every question from the monitor dialog.
    bool answerYes = false;
};

// Starts a TestBed and takes over its temp dir and server process; if the start fails, the test
// function does not run.
void MonitorDialogTest::init() {
    pelora::test::TestBed bed;
    QVERIFY(bed.start("user alice s3cret\n"));
    dir = std::move(bed.dir);
    server = std::move(bed.server);
    messages.clear();
}

void MonitorDialogTest::cleanup() {
    window.reset();
    server->stop();
}

// Writes the option bitmask under the General section before the window is built, so startup reads
// it; arguments become the phone's command line, such as /d in the last test. A QVERIFY failure
// here returns only from this helper, though it is still recorded.
void MonitorDialogTest::startWindow(int options, const QStringList& arguments) {
    profile().writeInt(kGeneral, key::kOthers, options);
    pelora::core::Phone::Options phoneOptions{QStringLiteral("/nowhere"), dir->path(), arguments,
                                              QStringLiteral("0.1.0")};
    // Points the device folder at the temp dir, so no real serial device is looked for.
    phoneOptions.deviceFolder = dir->path();
    window = std::make_unique<MainWindow>(phoneOptions);
    QVERIFY(window->startUp());
    QTRY_VERIFY(window->isVisible());
}

// Opens the monitor dialog through its action and swaps its notifier and asker for recorders, so
// no modal box blocks the test; a Warning notice is logged as warning, any other as information,
// and each question gets answerYes. Returns null when the action opened nothing.
MonitorDialog* MonitorDialogTest::openMonitor() {
    window->monitorAction()->trigger();
    MonitorDialog* d = window->monitorDialog();
    if (d) {
        d->setNotifier([this](MonitorDialog::Notice notice, const QString& text) {
            messages.push_back(
                {notice == MonitorDialog::Notice::Warning ? "warning" : "information", text});
        });
        d->setAsker([this](const QString& question) {
            messages.push_back({QStringLiteral("question"), question});
            return answerYes;
        });
    }
    return d;
}

// Like openMonitor for the application dialog, which has only a notifier; its notices are logged
// with an empty kind.
ApplicationDialog* MonitorDialogTest::openApplications() {
    window->applicationsAction()->trigger();
    ApplicationDialog* d = window->applicationDialog();
    if (d) {
        d->setNotifier([this](const QString& text) { messages.push_back({QString(), text}); });
    }
    return d;
}

// With options 0 the applications entry is hidden while the monitor entry stays enabled; an open
// dialog disables the main window until Escape closes it.
void MonitorDialogTest::menusFollowTheOptions() {
    startWindow(0);
    QVERIFY(!window->applicationsAction()->isVisible());
    QVERIFY(window->monitorAction()->isEnabled());
    // The key of the hidden entry does nothing.
    window->applicationsAction()->trigger();
    QVERIFY(!window->applicationDialog());
    MonitorDialog* d = openMonitor();
    QVERIFY(d);
    QVERIFY(!window->isEnabled());
    QCOMPARE(d->windowTitle(), QStringLiteral("Monitored events definition"));
    // No devices are configured, so the device box is empty and Delete starts disabled.
    QVERIFY(items(d->deviceBox()).isEmpty());
    QVERIFY(!d->deleteButton()->isEnabled());
    QTest::keyClick(d, Qt::Key_Escape);
    QTRY_VERIFY(!window->monitorDialog());
    QVERIFY(window->isEnabled());

    // render refreshes the window from the phone's options before the visibility check.
    window->phone().SetOption(option::kApplications, true);
    window->render();
    QVERIFY(window->applicationsAction()->isVisible());
    ApplicationDialog* a = openApplications();
    QVERIFY(a);
    QCOMPARE(a->windowTitle(), QStringLiteral("Applications"));
    QVERIFY(!window->isEnabled());
    QTest::keyClick(a, Qt::Key_Escape);
    QTRY_VERIFY(!window->applicationDialog());
    QVERIFY(window->isEnabled());
}

// The seeded X10 entry is address,name (a1,Lamp) and the application entry is command,alias; the
// device box lists the device as X10&Lamp and all applications as one Application entry.
void MonitorDialogTest::addRefusesBadTriggersAndStoresRules() {
    auto p = profile();
    p.writeText(QStringLiteral("X10"), QStringLiteral("X1"), QStringLiteral("a1,Lamp"));
    p.writeText(QStringLiteral("Application"), QStringLiteral("A1"), QStringLiteral("radio,Radio"));
    startWindow(option::kX10 | option::kApplications | option::kMonitoredEvents);
    MonitorDialog* d = openMonitor();
    QVERIFY(d);
    QCOMPARE(items(d->deviceBox()),
             QStringList({QStringLiteral("X10&Lamp"), QStringLiteral("Application")}));
    // Seven commands are offered for an X10 device; index 3, chosen below, is stored as Off.
    QCOMPARE(items(d->commandBox()).size(), 7);
    // 12a4 is refused as a caller ID and the trigger box is emptied, while dtmf# below is
    // accepted.
    QTest::keyClicks(d->triggerBox(), QStringLiteral("12a4"));
    click(d->addButton());
    QCOMPARE(messages.size(), size_t(1));
    QCOMPARE(messages[0].kind, QStringLiteral("warning"));
    QCOMPARE(messages[0].text, QStringLiteral("Invalid CallerID Number!\nPlease enter it again."));
    QCOMPARE(d->triggerBox()->text(), QString());

    QTest::keyClicks(d->triggerBox(), QStringLiteral("dtmf#"));
    d->commandBox()->setCurrentIndex(3);
    // setCurrentIndex does not emit activated, so the signal is emitted by hand to run the
    // dialog's handler as a user's choice would.
    emit d->commandBox()->activated(3);
    click(d->addButton());
    // The rule is stored under M1 as trigger,device&command.
    QCOMPARE(profile().readText(QStringLiteral("Monitoring"), QStringLiteral("M1"), {}),
             QStringLiteral("dtmf#,X10&Lamp&Off"));

    // Choosing Application refills the command box with the application aliases.
    d->deviceBox()->setCurrentIndex(1);
    emit d->deviceBox()->activated(1);
    QCOMPARE(items(d->commandBox()), QStringList({QStringLiteral("Radio")}));
    d->triggerBox()->clear();
    QTest::keyClicks(d->triggerBox(), QStringLiteral("200"));
    click(d->addButton());
    // The second rule goes to M2, and the event box lists both in the order added.
    QCOMPARE(items(d->eventBox()), QStringList({QStringLiteral("dtmf#,X10&Lamp&Off"),
                                                QStringLiteral("200,Application&Radio")}));
    QVERIFY(d->deleteButton()->isEnabled());
    // The same rule again.
    click(d->addButton());
    QCOMPARE(
        messages.back().text,
        QStringLiteral("This event exists in the configuration file.\nPlease enter it again."));
    // M3 stays empty, so the refused duplicate was never written.
    QCOMPARE(profile().readText(QStringLiteral("Monitoring"), QStringLiteral("M3"), {}), QString());
}

// M2 names device Gone, which has no X10 entry, so Clean treats it as orphaned while M1 stays.
// With answerYes false, Delete asks about the selected event, the first, and keeps it.
void MonitorDialogTest::deleteAsksAndCleanReports() {
    auto p = profile();
    p.writeText(QStringLiteral("X10"), QStringLiteral("X1"), QStringLiteral("a1,Lamp"));
    p.writeText(QStringLiteral("Monitoring"), QStringLiteral("M1"),
                QStringLiteral("1,X10&Lamp&On"));
    p.writeText(QStringLiteral("Monitoring"), QStringLiteral("M2"),
                QStringLiteral("2,X10&Gone&On"));
    startWindow(option::kX10 | option::kMonitoredEvents);
    MonitorDialog* d = openMonitor();
    QVERIFY(d);
    answerYes = false;
    click(d->deleteButton());
    QCOMPARE(messages.back().kind, QStringLiteral("question"));
    QCOMPARE(messages.back().text,
             QStringLiteral("You are sure that you want to delete the Event: 1,X10&Lamp&On ?"));
    QCOMPARE(items(d->eventBox()).size(), 2);

    click(d->cleanButton());
    QCOMPARE(messages.back().kind, QStringLiteral("information"));
    QCOMPARE(messages.back().text,
             QStringLiteral("The following orphaned events were deleted:\n\n2,X10&Gone&On\n"));
    QCOMPARE(items(d->eventBox()), QStringList({QStringLiteral("1,X10&Lamp&On")}));
    // A second Clean finds nothing and says so.
    click(d->cleanButton());
    QCOMPARE(messages.back().text, QStringLiteral("Found no orphaned events to delete."));

    // Confirmed, Delete removes the only event, disables itself and empties M1 in the profile.
    answerYes = true;
    click(d->deleteButton());
    QVERIFY(items(d->eventBox()).isEmpty());
    QVERIFY(!d->deleteButton()->isEnabled());
    QCOMPARE(profile().readText(QStringLiteral("Monitoring"), QStringLiteral("M1"), {}), QString());
}

// The script writes its first argument to ran.txt, which is then read from the temp dir; the
// quoted 'from run' arrives as one argument. A2 points at a script that does not exist.
void MonitorDialogTest::runStartsAProgramAndSaysSo() {
    pelora::test::writeBytes(dir->file(QStringLiteral("touch.sh")),
                             "#!/bin/sh\necho \"$1\" > ran.txt\n");
    // chmod returns 0 on success; the script needs the execute bit to be started.
    QCOMPARE(::chmod(dir->file(QStringLiteral("touch.sh")).toUtf8().constData(), 0755), 0);
    auto p = profile();
    p.writeText(QStringLiteral("Application"), QStringLiteral("A1"),
                QStringLiteral("./touch.sh 'from run',Toucher"));
    p.writeText(QStringLiteral("Application"), QStringLiteral("A2"),
                QStringLiteral("./missing.sh,Missing"));
    p.writeText(QStringLiteral("Monitoring"), QStringLiteral("M1"),
                QStringLiteral("5,Application&Toucher"));
    p.writeText(QStringLiteral("Monitoring"), QStringLiteral("M2"),
                QStringLiteral("6,Application&Missing"));
    startWindow(option::kApplications | option::kMonitoredEvents);
    MonitorDialog* d = openMonitor();
    QVERIFY(d);
    // Run acts on the selected event, M1; the report joins the sent command and the result with a
    // newline.
    click(d->runButton());
    QCOMPARE(messages.back().text,
             QStringLiteral("Sending command: Application&Toucher\nToucher executed."));
    // The program runs on its own, so the file is polled for.
    QTRY_COMPARE(pelora::test::readBytes(dir->file(QStringLiteral("ran.txt"))),
                 QByteArray("from run\n"));
    // The same result also goes to the phone loop's status line.
    QCOMPARE(window->phone().loop().status().text, QStringLiteral("Toucher executed."));

    d->eventBox()->setCurrentIndex(1);
    emit d->eventBox()->activated(1);
    click(d->runButton());
    // A program that cannot start yields the error text instead of executed.
    QCOMPARE(messages.back().text, QStringLiteral("Sending command: Application&Missing\n"
                                                  "Error executing application!"));
}

// COM4 is mapped to the simulator's pty and kX10Com 4 selects it. The event spells the device
// garden LIGHTS, unlike the stored Garden lights, yet the simulator gets C12 on, so names match
// without regard to case; the report keeps the event's spelling and shows house/unit as C/12.
void MonitorDialogTest::runSendsAnX10CommandAndReportsWhenDone() {
    pelora::cm11sim::PtySimulator simulator;
    QVERIFY(simulator.ok());
    auto p = profile();
    p.writeText(QStringLiteral("SerialPorts"), QStringLiteral("COM4"), simulator.slavePath());
    p.writeInt(kGeneral, key::kX10Com, 4);
    p.writeText(QStringLiteral("X10"), QStringLiteral("X1"), QStringLiteral("c12,Garden lights"));
    p.writeText(QStringLiteral("Monitoring"), QStringLiteral("M1"),
                QStringLiteral("dtmf1,X10&garden LIGHTS&On"));
    startWindow(option::kX10 | option::kMonitoredEvents);
    MonitorDialog* d = openMonitor();
    QVERIFY(d);
    click(d->runButton());
    // The window stays usable while the controller works.
    QVERIFY(messages.empty());
    // The answer comes later, so the count is polled for up to 20 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), size_t(1), 20000);
    QCOMPARE(messages[0].text, QStringLiteral("Sending command: X10&garden LIGHTS&On\n"
                                              "garden LIGHTS On. : C/12/On"));
    QCOMPARE(simulator.commands(), QStringList({QStringLiteral("C12 on")}));

    // Closed before the answer: nothing is shown to a dialog that is gone.
    click(d->runButton());
    QTest::keyClick(d, Qt::Key_Escape);
    QTRY_VERIFY(!window->monitorDialog());
    // WaitForX10 must succeed within 20 s, after which the simulator has seen the second command.
    QVERIFY(window->phone().WaitForX10(20s));
    QTRY_COMPARE(simulator.commands().size(), 2);
    // One tick is run by hand so any pending report would be handed out; the count stays at 1
    // because the dialog is gone.
    window->phone().ExecuteTick();
    QCOMPARE(messages.size(), size_t(1));
}

// A fresh profile has no applications; Save and the display box stay disabled until an alias is
// typed, and the comma in Ra,dio is dropped, as commas separate the stored command,alias fields.
void MonitorDialogTest::applicationsAreSavedCheckedAndDeleted() {
    startWindow(option::kApplications);
    ApplicationDialog* a = openApplications();
    QVERIFY(a);
    QVERIFY(!a->saveButton()->isEnabled());
    QVERIFY(!a->displayBox()->isEnabled());
    QTest::keyClicks(a->aliasBox()->lineEdit(), QStringLiteral("Ra,dio"));
    QCOMPARE(a->aliasBox()->currentText(), QStringLiteral("Radio"));  // no comma taken
    QVERIFY(a->saveButton()->isEnabled());
    QVERIFY(a->displayBox()->isEnabled());
    QTest::keyClicks(a->commandBox(), QStringLiteral("/opt/radio --loud"));
    // Checking the display box makes Save store the command with a leading @.
    click(a->displayBox());
    click(a->saveButton());
    QCOMPARE(profile().readText(QStringLiteral("Application"), QStringLiteral("A1"), {}),
             QStringLiteral("@/opt/radio --loud,Radio"));
    // Save is disabled right after saving.
    QVERIFY(!a->saveButton()->isEnabled());

    // The file chooser is replaced by a lambda returning a fixed path; the path ending in .exe is
    // refused, while the same kind of path ending in .WAV, & included, goes into the command box
    // unchanged.
    a->setFileChooser([] { return QStringLiteral("/home/me/My Files/a&b.exe"); });
    click(a->fileButton());
    QCOMPARE(messages.back().text,
             QStringLiteral("The name of the file contains invalid characters!"));
    a->setFileChooser([] { return QStringLiteral("/home/me/My Files/a&b.WAV"); });
    click(a->fileButton());
    QCOMPARE(a->commandBox()->text(), QStringLiteral("/home/me/My Files/a&b.WAV"));
    QVERIFY(!a->deleteButton()->isEnabled());
    a->aliasBox()->lineEdit()->clear();
    QTest::keyClicks(a->aliasBox()->lineEdit(), QStringLiteral("Bell"));
    click(a->saveButton());
    // The second application goes to A2, without @.
    QCOMPARE(profile().readText(QStringLiteral("Application"), QStringLiteral("A2"), {}),
             QStringLiteral("/home/me/My Files/a&b.WAV,Bell"));

    // Radio again: the alias exists.
    a->aliasBox()->lineEdit()->clear();
    QTest::keyClicks(a->aliasBox()->lineEdit(), QStringLiteral("Radio"));
    click(a->saveButton());
    QCOMPARE(messages.back().text,
             QStringLiteral("This command name exist in the configuration file."));

    // Choosing Radio reloads its command without the @ and checks the display box from it.
    a->aliasBox()->setCurrentIndex(0);
    emit a->aliasBox()->activated(0);
    QCOMPARE(a->commandBox()->text(), QStringLiteral("/opt/radio --loud"));
    QVERIFY(a->displayBox()->isChecked());
    // Delete leaves A1 in the profile with the text Not used rather than removing the key, and the
    // alias box keeps only Bell.
    click(a->deleteButton());
    QCOMPARE(profile().readText(QStringLiteral("Application"), QStringLiteral("A1"), {}),
             QStringLiteral("Not used"));
    QCOMPARE(items(a->aliasBox()), QStringList({QStringLiteral("Bell")}));
}

void MonitorDialogTest::shownProgramsOutputIsReadWithoutThePhoneLink() {
    // More than a pipe holds: unread, the program would wait forever before
    // its last step.
    pelora::test::writeBytes(dir->file(QStringLiteral("chatty.sh")),
                             "#!/bin/sh\necho hello from chatty\n"
                             "head -c 300000 /dev/zero | tr '\\0' x\n"
                             "touch finished.txt\n");
    QCOMPARE(::chmod(dir->file(QStringLiteral("chatty.sh")).toUtf8().constData(), 0755), 0);
    auto p = profile();
    // The @ prefix marks the program as shown, whose output is expected in the log below.
    p.writeText(QStringLiteral("Application"), QStringLiteral("A1"),
                QStringLiteral("@./chatty.sh,Chatty"));
    p.writeText(QStringLiteral("Monitoring"), QStringLiteral("M1"),
                QStringLiteral("5,Application&Chatty"));
    // Debug mode, and the Bluetooth phone off.
    startWindow(option::kApplications | option::kMonitoredEvents, {QStringLiteral("/d")});
    // The Bluetooth phone is off and the counters timer idle before the run, so the timer is later
    // running only on the program's account.
    QVERIFY(!window->phone().state().PhoneOptionOn);
    QVERIFY(!window->countersTimerRunning());
    MonitorDialog* d = openMonitor();
    QVERIFY(d);
    click(d->runButton());
    QCOMPARE(messages.back().text,
             QStringLiteral("Sending command: Application&Chatty\nChatty executed."));
    // finished.txt appears only once all 300000 bytes have been read from the pipe; up to 10
    // seconds are allowed.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dir->file(QStringLiteral("finished.txt"))), 10000);
    // In debug mode each output line goes to pelora.log behind the script's name.
    QTRY_VERIFY(pelora::test::readBytes(dir->file(QStringLiteral("pelora.log")))
                    .contains("chatty.sh: hello from chatty"));
    // Nothing left to read: the tick stops.
    QTRY_VERIFY(!window->countersTimerRunning());
}

// Runs show, which brings up a message box; closes the box and returns its
// title (empty when none came).
static QString titleOfMessageBox(const std::function<void()>& show) {
    QString title;
    // The timer fires inside the event loop of the modal box that show opens, so it can close a
    // box that show is still waiting on.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&title] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            box->done(QMessageBox::No);
        }
    });
    // Polling starts before show, because show may not return until its box is closed.
    poll.start();
    show();
    // Empty when no box came: the caller compares it.
    (void)QTest::qWaitFor([&title] { return !title.isEmpty(); }, 5000);
    return title;
}

// The dialog is opened straight from its action, without openMonitor, so its real message boxes
// appear and titleOfMessageBox closes each one.
void MonitorDialogTest::messageBoxesCarryTheProgramsName() {
    auto p = profile();
    p.writeText(QStringLiteral("X10"), QStringLiteral("X1"), QStringLiteral("a1,Lamp"));
    p.writeText(QStringLiteral("Monitoring"), QStringLiteral("M1"),
                QStringLiteral("1,X10&Lamp&On"));
    startWindow(option::kX10 | option::kApplications | option::kMonitoredEvents);
    window->monitorAction()->trigger();
    MonitorDialog* d = window->monitorDialog();
    QVERIFY(d);
    QAction* about = nullptr;
    // The About action is found by its text; if several match, the last one wins.
    for (QAction* action : window->findChildren<QAction*>()) {
        if (action->text() == QStringLiteral("About")) {
            about = action;
        }
    }
    QVERIFY(about);
    // The four cases bring up a warning, a question, an information report and the About box, and
    // each must be titled Pelora.
    const struct {
        const char* box;
        std::function<void()> show;
    } cases[] = {
        {"refused trigger (warning)",
         [&] {
             // setText instead of typing; 12a4 is refused as a caller ID, as in the add test.
             d->triggerBox()->setText(QStringLiteral("12a4"));
             click(d->addButton());
         }},
        {"delete question", [&] { click(d->deleteButton()); }},
        {"clean report (information)", [&] { click(d->cleanButton()); }},
        {"about", [&] { about->trigger(); }},
    };
    for (const auto& c : cases) {
        QCOMPARE(titleOfMessageBox(c.show), QStringLiteral("Pelora"));
    }
    QTest::keyClick(d, Qt::Key_Escape);
    QTRY_VERIFY(!window->monitorDialog());
    window->applicationsAction()->trigger();
    ApplicationDialog* a = window->applicationDialog();
    QVERIFY(a);
    // An .exe path brings up the invalid-characters warning, here as a real box.
    a->setFileChooser([] { return QStringLiteral("/home/me/a&b.exe"); });
    QCOMPARE(titleOfMessageBox([&] { click(a->fileButton()); }), QStringLiteral("Pelora"));
}

QTEST_MAIN(MonitorDialogTest)
#include "monitordialog_test.moc"
