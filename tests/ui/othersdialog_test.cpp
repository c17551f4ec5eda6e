// The Others dialog and the X10 device dialog under the offscreen platform,
// with the real core and engine, and a CM11 simulator on a pty for the X10
// action.
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QtTest>
#include <memory>

#include "cm11sim.h"
#include "storage/settings.h"
#include "testbed.h"
#include "ui/mainwindow.h"

using namespace std::chrono_literals;
using pelora::ui::MainWindow;
namespace option = pelora::storage::option;
namespace key = pelora::storage::key;
using pelora::storage::section::kGeneral;

// Qt Test runs init and cleanup around every private slot, so each test starts with a new temp
// dir, server and a profile holding the two serial port entries.
class OthersDialogTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void switchesActAtOnceAndSurviveExit();
    void autoAnswerOffTakesUnfilteredWithIt();
    void rightClickMarksAndOkStoresThem();
    void escapeDiscardsMarksAndPorts();
    void samePortIsRefusedInTheDialog();
    void x10MenuFollowsTheOption();
    void x10DialogAddsRenamesAndDeletes();
    void x10DialogShowsRefusals();
    void x10ActionReportsInTheStatusLine();

private:
    // A new ProfileFile on pelora.cfg in the temp dir on each call.
    pelora::storage::ProfileFile profile() const {
        return pelora::storage::ProfileFile(dir->file(QStringLiteral("pelora.cfg")));
    }
    // Writes pelora.pb between the [PHONEBOOK] header and the [END] trailer, both ending in CRLF,
    // as each line passed in must too.
    void writePhonebook(const QString& lines) {
        pelora::test::writeBytes(dir->file(QStringLiteral("pelora.pb")),
                                 ("[PHONEBOOK]\r\n" + lines + "[END]\r\n").toUtf8());
    }
    // Returns the entries without the wrapper: mid(13) drops [PHONEBOOK] and its CRLF (11 + 2
    // characters) and chopped(7) drops [END] and its CRLF (5 + 2), so the file must still begin
    // and end that way.
    QString phonebookEntries() const {
        const QString text =
            QString::fromUtf8(pelora::test::readBytes(dir->file(QStringLiteral("pelora.pb"))));
        return text.mid(13).chopped(7);
    }
    void startWindow();
    pelora::ui::OthersDialog* openOthers();
    static void rightClick(pelora::ui::OthersDialog* d);
    static void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
    // Text of the dialog's lblError label, only while it is visible; empty when it is hidden or
    // absent.
    static QString shownError(QWidget* dialog) {
        const auto* label = dialog->findChild<QLabel*>(QStringLiteral("lblError"));
        return label && label->isVisible() ? label->text() : QString();
    }
    // Finds a main-window child by object name, such as picX10, picAA or lblMonitor.
    QWidget* indicator(const char* name) const {
        return window->findChild<QWidget*>(QString::fromLatin1(name));
    }

    std::unique_ptr<pelora::test::TempDir> dir;
    std::unique_ptr<pelora::test::Process> server;
    std::unique_ptr<MainWindow> window;
};

// The port boxes list these entries so that index 0 is COM3 and index 1 is COM5, as the port tests
// below rely on.
void OthersDialogTest::init() {
    pelora::test::TestBed bed;
    QVERIFY(bed.start("user alice s3cret\n"));
    dir = std::move(bed.dir);
    server = std::move(bed.server);
    // Character devices that are always there stand in for serial ports.
    auto p = profile();
    p.writeText(QStringLiteral("SerialPorts"), QStringLiteral("COM3"), QStringLiteral("/dev/null"));
    p.writeText(QStringLiteral("SerialPorts"), QStringLiteral("COM5"), QStringLiteral("/dev/zero"));
}

// The window is destroyed before the server process stops.
void OthersDialogTest::cleanup() {
    window.reset();
    server->stop();
}

// No options are written here; each test seeds the profile before calling this.
void OthersDialogTest::startWindow() {
    pelora::core::Phone::Options options{
        QStringLiteral("/nowhere"), dir->path(), {}, QStringLiteral("0.1.0")};
    // No real serial device is looked for.
    options.deviceFolder = dir->path();
    window = std::make_unique<MainWindow>(options);
    QVERIFY(window->startUp());
    QTRY_VERIFY(window->isVisible());
}

// Returns null when the action opened nothing.
pelora::ui::OthersDialog* OthersDialogTest::openOthers() {
    window->othersAction()->trigger();
    return window->othersDialog();
}

// A context-menu event at (5,5) of the auto-answer list's viewport stands for a right click; it
// acts on whatever rows are selected.
void OthersDialogTest::rightClick(pelora::ui::OthersDialog* d) {
    QWidget* viewport = d->autoAnswerList()->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            viewport->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(viewport, &event);
}

// Each checkbox writes the kOthers bitmask at once, without OK: after X10 alone the value is
// exactly kX10, and the X10 port box and the picX10 indicator come on with it. Escape leaves the
// switches as written.
void OthersDialogTest::switchesActAtOnceAndSurviveExit() {
    startWindow();
    pelora::ui::OthersDialog* d = openOthers();
    QVERIFY(d);
    QVERIFY(!window->isEnabled());
    QVERIFY(!indicator("picX10")->isVisible());
    QVERIFY(!d->x10PortBox()->isEnabled());
    click(d->box(option::kX10));
    QVERIFY(d->x10PortBox()->isEnabled());
    QCOMPARE(profile().readInt(kGeneral, key::kOthers, -1), option::kX10);
    QVERIFY(indicator("picX10")->isVisible());
    click(d->box(option::kApplications));
    click(d->box(option::kMonitoredEvents));
    QCOMPARE(profile().readInt(kGeneral, key::kOthers, -1),
             option::kX10 | option::kApplications | option::kMonitoredEvents);
    // It flashes: shown in one phase.
    QTRY_VERIFY(indicator("lblMonitor")->isVisible());
    // The infrared box stays disabled.
    QVERIFY(!d->box(option::kInfrared)->isEnabled());
    QTest::keyClick(d, Qt::Key_Escape);
    QTRY_VERIFY(!window->othersDialog());
    QVERIFY(window->isEnabled());
    QCOMPARE(profile().readInt(kGeneral, key::kOthers, -1),
             option::kX10 | option::kApplications | option::kMonitoredEvents);
}

// Unfiltered auto answer answers every call, so the list is disabled; turning auto answer off
// clears and disables the unfiltered box too and leaves kOthers at 0.
void OthersDialogTest::autoAnswerOffTakesUnfilteredWithIt() {
    profile().writeInt(kGeneral, key::kOthers, option::kAutoAnswer | option::kUnfilteredAutoAnswer);
    writePhonebook("1,100,Ann,3\r\n");
    startWindow();
    QVERIFY(indicator("picAA")->isVisible());
    pelora::ui::OthersDialog* d = openOthers();
    QVERIFY(d->box(option::kUnfilteredAutoAnswer)->isChecked());
    QVERIFY(!d->autoAnswerList()->isEnabled());  // every call is answered
    click(d->box(option::kAutoAnswer));
    QVERIFY(!d->box(option::kUnfilteredAutoAnswer)->isChecked());
    QVERIFY(!d->box(option::kUnfilteredAutoAnswer)->isEnabled());
    QVERIFY(d->autoAnswerList()->isEnabled());
    QCOMPARE(profile().readInt(kGeneral, key::kOthers, -1), 0);
    QVERIFY(!indicator("picAA")->isVisible());
}

// Entries are id,number,name,flags. Column 0 shows id 02 as 2, and the third column is Yes only
// for Bob's 9; right-click flips the selected rows, and OK stores Ann's 3 as 11 and Bob's 9 as 1,
// so the 8 in the flags is the mark while the other bits stay.
void OthersDialogTest::rightClickMarksAndOkStoresThem() {
    writePhonebook("1,100,Ann,3\r\n02,200,Bob,9\r\n3,300,Cid,2\r\n");
    startWindow();
    pelora::ui::OthersDialog* d = openOthers();
    QTreeWidget* list = d->autoAnswerList();
    QCOMPARE(list->topLevelItemCount(), 3);
    QCOMPARE(list->topLevelItem(1)->text(0), QStringLiteral("2"));
    QCOMPARE(list->topLevelItem(1)->text(1), QStringLiteral("Bob"));
    QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("No"));
    QCOMPARE(list->topLevelItem(1)->text(2), QStringLiteral("Yes"));
    list->topLevelItem(0)->setSelected(true);
    list->topLevelItem(1)->setSelected(true);
    rightClick(d);
    QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("Yes"));
    QCOMPARE(list->topLevelItem(1)->text(2), QStringLiteral("No"));
    QCOMPARE(list->topLevelItem(2)->text(2), QStringLiteral("No"));
    click(d->okButton());
    QTRY_VERIFY(!window->othersDialog());
    // The file keeps 02 as written; only the flags of the flipped rows change.
    QCOMPARE(phonebookEntries(), QStringLiteral("1,100,Ann,11\r\n02,200,Bob,1\r\n3,300,Cid,2\r\n"));
    // The phone answers by the new marks at once.
    QVERIFY(pelora::storage::MarkedForAutoAnswer(window->phone().phonebook().text(), "100"));
}

// Escape drops both the new mark and the X10 port choice: the phonebook is unchanged and kX10Com
// is still unwritten, so readInt returns the default -1.
void OthersDialogTest::escapeDiscardsMarksAndPorts() {
    writePhonebook("1,100,Ann,3\r\n");
    profile().writeInt(kGeneral, key::kOthers, option::kX10);
    startWindow();
    pelora::ui::OthersDialog* d = openOthers();
    d->autoAnswerList()->topLevelItem(0)->setSelected(true);
    rightClick(d);
    d->x10PortBox()->setCurrentIndex(1);
    QTest::keyClick(d->autoAnswerList(), Qt::Key_Escape);
    QTRY_VERIFY(!window->othersDialog());
    QCOMPARE(phonebookEntries(), QStringLiteral("1,100,Ann,3\r\n"));
    QCOMPARE(profile().readInt(kGeneral, key::kX10Com, -1), -1);
}

// Bluetooth is on COM3 and X10 has no port yet (index -1). Choosing COM3 for X10 too makes OK keep
// the dialog open with an error and store nothing; COM5 is then accepted and stored as 5, leaving
// kBtCom at 3.
void OthersDialogTest::samePortIsRefusedInTheDialog() {
    profile().writeInt(kGeneral, key::kOthers, option::kX10 | option::kBluetoothPhone);
    profile().writeInt(kGeneral, key::kBtCom, 3);
    startWindow();
    pelora::ui::OthersDialog* d = openOthers();
    QCOMPARE(d->bluetoothPortBox()->currentText(), QStringLiteral("COM3 (/dev/null)"));
    QCOMPARE(d->x10PortBox()->currentIndex(), -1);
    d->x10PortBox()->setCurrentIndex(0);
    click(d->okButton());
    QVERIFY(window->othersDialog());
    // The error is matched by either of two phrasings.
    QVERIFY(shownError(d).contains(QStringLiteral("same port")) ||
            shownError(d).contains(QStringLiteral("one port")));
    QCOMPARE(profile().readInt(kGeneral, key::kX10Com, -1), -1);
    d->x10PortBox()->setCurrentIndex(1);
    click(d->okButton());
    QTRY_VERIFY(!window->othersDialog());
    QCOMPARE(profile().readInt(kGeneral, key::kX10Com, -1), 5);
    QCOMPARE(profile().readInt(kGeneral, key::kBtCom, -1), 3);
}

void OthersDialogTest::x10MenuFollowsTheOption() {
    startWindow();
    QVERIFY(!window->x10Action()->isVisible());
    // Its key reaches the action even while hidden: nothing opens.
    window->x10Action()->trigger();
    QVERIFY(!window->x10Dialog());
    pelora::ui::OthersDialog* d = openOthers();
    // The X10 entry appears as soon as the box is clicked, before the dialog closes.
    click(d->box(option::kX10));
    QVERIFY(window->x10Action()->isVisible());
    QTest::keyClick(d, Qt::Key_Escape);
    QTRY_VERIFY(!window->othersDialog());
    window->x10Action()->trigger();
    QVERIFY(window->x10Dialog());
    QCOMPARE(window->x10Dialog()->windowTitle(), QStringLiteral("X10 Configuration"));
}

// X10 entries are address,name with a lowercase house letter and a unit number. The asker logs
// each question and returns answer; the notifier fails the test, as no notice is expected here.
void OthersDialogTest::x10DialogAddsRenamesAndDeletes() {
    profile().writeInt(kGeneral, key::kOthers, option::kX10);
    profile().writeText(QStringLiteral("X10"), QStringLiteral("X1"), QStringLiteral("a1,Heater"));
    startWindow();
    window->x10Action()->trigger();
    pelora::ui::X10Dialog* d = window->x10Dialog();
    QVERIFY(d);
    QStringList questions;
    bool answer = true;
    d->setAsker([&](const QString& q) {
        questions << q;
        return answer;
    });
    d->setNotifier([](const QString& message) { QFAIL(qPrintable(message)); });
    QCOMPARE(d->descriptionBox()->currentText(), QStringLiteral("Heater"));
    QCOMPARE(d->houseBox()->currentText(), QStringLiteral("A"));
    QCOMPARE(d->unitBox()->currentText(), QStringLiteral("1"));

    // A free address: its name box empties; the typed name goes to slot 2.
    d->unitBox()->setCurrentIndex(2);
    // Unit index 2 is 3 and house index 1 is B, so the new entry's address is b3.
    emit d->unitBox()->activated(2);
    d->houseBox()->setCurrentIndex(1);
    emit d->houseBox()->activated(1);
    QCOMPARE(d->descriptionBox()->currentText(), QString());
    QTest::keyClicks(d->descriptionBox()->lineEdit(), QStringLiteral("Lamp"));
    click(d->addButton());
    // Adding at a free address asks nothing.
    QVERIFY(questions.isEmpty());
    QCOMPARE(profile().readText(QStringLiteral("X10"), QStringLiteral("X2"), QString()),
             QStringLiteral("b3,Lamp"));
    QCOMPARE(d->descriptionBox()->count(), 2);

    // Choosing "Lamp" chooses B3; a new name there asks first.
    d->descriptionBox()->setCurrentIndex(1);
    emit d->descriptionBox()->activated(1);
    QCOMPARE(d->houseBox()->currentText(), QStringLiteral("B"));
    QCOMPARE(d->unitBox()->currentText(), QStringLiteral("3"));
    // Renaming the device at B3 asks first: answered no, X2 keeps b3,Lamp; answered yes, X2 is
    // rewritten in place.
    d->descriptionBox()->lineEdit()->selectAll();
    QTest::keyClicks(d->descriptionBox()->lineEdit(), QStringLiteral("Desk lamp"));
    answer = false;
    click(d->addButton());
    QCOMPARE(questions.size(), 1);
    QCOMPARE(questions.last(),
             QStringLiteral("Do you want to modify the description for the current device?"));
    QCOMPARE(profile().readText(QStringLiteral("X10"), QStringLiteral("X2"), QString()),
             QStringLiteral("b3,Lamp"));
    answer = true;
    click(d->addButton());
    QCOMPARE(profile().readText(QStringLiteral("X10"), QStringLiteral("X2"), QString()),
             QStringLiteral("b3,Desk lamp"));

    // Delete what the box names.
    d->descriptionBox()->lineEdit()->selectAll();
    // The lowercase heater still finds Heater, so names match without regard to case.
    QTest::keyClicks(d->descriptionBox()->lineEdit(), QStringLiteral("heater"));
    click(d->deleteButton());
    QCOMPARE(questions.last(), QStringLiteral("Do you want to delete the selected device?"));
    // An unwritten key reads as the default ?, as in the refusals test, so the empty result means
    // X1 was blanked rather than removed.
    QCOMPARE(profile().readText(QStringLiteral("X10"), QStringLiteral("X1"), QStringLiteral("?")),
             QString());
    QCOMPARE(d->descriptionBox()->count(), 1);
    QCOMPARE(d->descriptionBox()->currentText(), QStringLiteral("Desk lamp"));
    QTest::keyClick(d, Qt::Key_Escape);
    QTRY_VERIFY(!window->x10Dialog());
    QVERIFY(window->isEnabled());
}

// House index 2 is C, a free address, so each refusal comes from the name: LAMP duplicates Lamp
// ignoring case, Hall [up] holds brackets, and the 21-letter name is too long. Nothing reaches X2,
// which still reads as the default ?.
void OthersDialogTest::x10DialogShowsRefusals() {
    profile().writeInt(kGeneral, key::kOthers, option::kX10);
    profile().writeText(QStringLiteral("X10"), QStringLiteral("X1"), QStringLiteral("b3,Lamp"));
    startWindow();
    window->x10Action()->trigger();
    pelora::ui::X10Dialog* d = window->x10Dialog();
    QStringList warnings;
    d->setNotifier([&](const QString& message) { warnings << message; });
    d->houseBox()->setCurrentIndex(2);
    emit d->houseBox()->activated(2);
    for (const char* name : {"LAMP", "Hall [up]", "abcdefghijklmnopqrstu"}) {
        d->descriptionBox()->lineEdit()->selectAll();
        QTest::keyClicks(d->descriptionBox()->lineEdit(), QString::fromLatin1(name));
        click(d->addButton());
    }
    QCOMPARE(warnings,
             QStringList({QStringLiteral("There is another device with this name!"),
                          QStringLiteral("The X10 Device Name cannot contain the following "
                                         "characters: ',', '[' and ']' !"),
                          QStringLiteral("The X10 device name must be less than 20 characters!")}));
    QCOMPARE(profile().readText(QStringLiteral("X10"), QStringLiteral("X2"), QStringLiteral("?")),
             QStringLiteral("?"));
}

// COM4 is mapped to the simulator's pty and kX10Com 4 selects it. RunX10Action takes name&command;
// the status line keeps the given spelling and shows house/unit as C/12.
void OthersDialogTest::x10ActionReportsInTheStatusLine() {
    pelora::cm11sim::PtySimulator simulator;
    QVERIFY(simulator.ok());
    auto p = profile();
    p.writeText(QStringLiteral("SerialPorts"), QStringLiteral("COM4"), simulator.slavePath());
    p.writeInt(kGeneral, key::kX10Com, 4);
    p.writeText(QStringLiteral("X10"), QStringLiteral("X1"), QStringLiteral("c12,Garden lights"));
    p.writeInt(kGeneral, key::kOthers, option::kX10);
    startWindow();
    window->phone().RunX10Action(QStringLiteral("garden lights&on"));
    // The window keeps working while the exchange runs on the worker.
    QVERIFY(window->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(window->phone().loop().status().text,
                              QStringLiteral("garden lights on. : C/12/on"), 20000);
    QCOMPARE(simulator.commands(), QStringList({QStringLiteral("C12 on")}));

    // With X10 off nothing is sent.
    window->phone().SetOption(option::kX10, false);
    window->phone().RunX10Action(QStringLiteral("garden lights&off"));
    // With the option off, WaitForX10 still succeeds within 5 s and no second command reaches the
    // simulator.
    QVERIFY(window->phone().WaitForX10(5s));
    QCOMPARE(simulator.commands().size(), 1);
}

QTEST_MAIN(OthersDialogTest)
#include "othersdialog_test.moc"
