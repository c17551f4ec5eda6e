// The phone window's ways into the call lists and the phonebook (menus,
// the missed-calls indicator, memory keys, "MEM"), under the offscreen
// platform with the real core, engine and the project's IAX2 server.
#include <QTextDocumentFragment>
#include <QtTest>
#include <memory>

#include "storage/settings.h"
#include "support/tempdir.h"
#include "testbed.h"
#include "ui/fittext.h"
#include "ui/mainwindow.h"

using pelora::ui::MainWindow;

namespace {

// Position 1 on server 1; position 12 on server 1 marked for auto-answer.
const char kPhonebook[] =
    "[PHONEBOOK]\r\n1,600,Echo,1\r\n4,602,Bartholomew Longname-Smithers,1\r\n"
    "12,601,Ann,9\r\n[END]\r\n";

// Server 1 registers (bit 1).
constexpr int kRegisterServer1 = 2;

// A tooltip as the user reads it (tooltips are set as escaped rich text).
QString tipText(const QWidget* widget) {
    // Parsing the tooltip back from HTML turns escaped quotes and angle brackets into the
    // characters shown, so expected values such as a key's name, number and server alias can be
    // written as the user reads them.
    return QTextDocumentFragment::fromHtml(widget->toolTip()).toPlainText();
}

// Joins the display's lines with '|' so a multi-line display fits one compared string, e.g. a name
// line "Echo" in quotes and a number line <600> become "Echo" in quotes followed by |<600>.
QString lines(const QString& shown) {
    return QString(shown).replace(QLatin1Char('\n'), QLatin1Char('|'));
}

}  // namespace

// Each test gets a fresh profile folder, server settings and phonebook from init, and starts the
// window itself, so it can change the profile first; cleanup drops the window before stopping the
// server.
class MainWindowListsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void memoryKeysShowThePhonebook();
    void memoryKeyDialsOnItsServer();
    void memoryKeysAndMemDoNothingDuringACall();
    void memWithTwoDigitsFromTheKeyboard();
    void missedIndicatorIsClearedByTheMissedAndAllViews_data();
    void missedIndicatorIsClearedByTheMissedAndAllViews();
    void listWindowsDisableThePhoneUntilTheyClose();
    void finishedCallIsListedAndDialledAgain();

private:
    void startWindow();
    void type(const QString& keys);
    void waitRegistered();
    QString display() const { return lines(window->displayLabel()->text()); }
    // A new handle on pelora.cfg in the temporary folder each time; settings written through it
    // before startWindow are what the window reads when it starts.
    pelora::storage::ProfileFile profile() const {
        return pelora::storage::ProfileFile(dir->file(QStringLiteral("pelora.cfg")));
    }

    // Members are destroyed in reverse order, so window goes before server and dir even if cleanup
    // has not already reset it.
    std::unique_ptr<pelora::test::TempDir> dir;
    std::unique_ptr<pelora::test::Process> server;
    QString host;
    std::unique_ptr<MainWindow> window;
};

// Moving the folder, server process and host out of the local TestBed keeps them owned by the test
// object for the whole test function.
void MainWindowListsTest::init() {
    pelora::test::TestBed bed;
    QVERIFY(bed.start("user alice s3cret\n"));
    dir = std::move(bed.dir);
    server = std::move(bed.server);
    host = bed.host;
    // Server position 1 gets the alias Home, the bed's host and the test account; with REGTYPE set
    // it registers, and the phonebook file is in place before any test starts the window.
    pelora::storage::WriteServerSettings(
        profile(), 1,
        {QStringLiteral("Home"), host, QStringLiteral("alice"), QStringLiteral("s3cret"), {}});
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("REGTYPE"), kRegisterServer1);
    pelora::test::writeBytes(dir->file(QStringLiteral("pelora.pb")), kPhonebook);
}

void MainWindowListsTest::cleanup() {
    // The window is released first, so the phone shuts down while its server is still running.
    window.reset();
    server->stop();
}

void MainWindowListsTest::startWindow() {
    // The options give a fixed path, the temporary profile folder, no command-line arguments and
    // the version that appears in the window title.
    window = std::make_unique<MainWindow>(pelora::core::Phone::Options{
        QStringLiteral("/nowhere"), dir->path(), {}, QStringLiteral("0.1.0")});
    // startUp must succeed; visibility is then polled, since showing the window need not be
    // finished when startUp returns.
    QVERIFY(window->startUp());
    QTRY_VERIFY(window->isVisible());
}

void MainWindowListsTest::type(const QString& keys) {
    // QTest maps each ASCII character to its key, so "\r" sends Return and "\b" Backspace as the
    // tests use them; the keys must stay within Latin-1.
    for (const QChar c : keys) {
        QTest::keyClick(window.get(), c.toLatin1());
    }
}

void MainWindowListsTest::waitRegistered() {
    // Server 1's button turns green (#00ff00) once it has registered; the poll allows up to 10 s
    // instead of the usual QTRY limit.
    const auto green = [&] {
        return window->serverButton(1)->styleSheet().contains(QStringLiteral("#00ff00"));
    };
    QTRY_VERIFY_WITH_TIMEOUT(green(), 10000);
}

void MainWindowListsTest::memoryKeysShowThePhonebook() {
    startWindow();
    // Memory buttons count from 0 and phonebook positions from 1: button 0 shows position 1,
    // button 3 position 4, button 5 the empty position 6 and button 11 position 12.
    QCOMPARE(window->memoryButton(0)->text(), QStringLiteral("Echo"));
    QCOMPARE(tipText(window->memoryButton(0)), QStringLiteral("\"Echo\"<600>@Home"));
    QCOMPARE(window->memoryButton(11)->text(), QStringLiteral("Ann"));
    // A name too long for its key ends in an ellipsis; the tooltip has it whole.
    QVERIFY2(window->memoryButton(3)->text().endsWith(QChar(0x2026)),
             qPrintable(window->memoryButton(3)->text()));
    QVERIFY(pelora::ui::captionFits(window->memoryButton(3)));
    QVERIFY(tipText(window->memoryButton(3)).contains(QStringLiteral("Longname-Smithers")));
    QCOMPARE(window->memoryButton(5)->text(), QString());
    QCOMPARE(tipText(window->memoryButton(5)), QStringLiteral("Not Available"));
    // An empty key does nothing but click.
    QTest::mouseClick(window->memoryButton(5), Qt::LeftButton);
    // Clicking the empty key leaves the display blank and DIAL, the first function button,
    // disabled.
    QCOMPARE(display(), QString());
    QVERIFY(!window->functionButton(0)->isEnabled());
}

void MainWindowListsTest::memoryKeyDialsOnItsServer() {
    // The memory key only fills the display with the entry's name and number on two lines; DIAL
    // places the call, and the server answering 600 puts "Call answered" in the status line.
    startWindow();
    waitRegistered();
    QTest::mouseClick(window->memoryButton(0), Qt::LeftButton);
    QCOMPARE(display(), QStringLiteral("\"Echo\"|<600>"));
    QCOMPARE(window->functionButton(0)->text(), QStringLiteral("DIAL"));
    QTest::mouseClick(window->functionButton(0), Qt::LeftButton);
    QTRY_COMPARE(window->statusBar()->text(), QStringLiteral("Call answered"));
}

void MainWindowListsTest::memoryKeysAndMemDoNothingDuringACall() {
    startWindow();
    waitRegistered();
    // Return after the digits dials 600 at once, without a click on DIAL.
    type(QStringLiteral("600\r"));
    QTRY_COMPARE(window->statusBar()->text(), QStringLiteral("Call answered"));
    // Only the first display line is compared below, since later lines such as the call timer may
    // change while the call runs.
    const QString during = display();
    // The keys sit under the in-call panel; pressed anyway, they change nothing.
    window->memoryButton(0)->click();
    window->recallButton()->click();
    type(QStringLiteral("m"));
    // Equal first lines show that the memory key, MEM and the 'm' key left the caller as it was;
    // no "M-" means the MEM prompt never opened, and the second function button still offers
    // HANGUP.
    QCOMPARE(display().left(during.indexOf(QLatin1Char('|'))),
             during.left(during.indexOf(QLatin1Char('|'))));
    QVERIFY(!display().contains(QStringLiteral("M-")));
    QCOMPARE(window->functionButton(1)->text(), QStringLiteral("HANGUP"));
}

void MainWindowListsTest::memWithTwoDigitsFromTheKeyboard() {
    startWindow();
    // The 'm' key opens the MEM prompt with one dash per digit still expected, and MEM stays
    // disabled while the prompt waits.
    type(QStringLiteral("m"));
    QCOMPARE(display(), QStringLiteral("M--"));
    QVERIFY(!window->recallButton()->isEnabled());
    // The two digits pick position 12, whose entry fills the display as name and number, and MEM
    // is enabled again.
    type(QStringLiteral("12"));
    QCOMPARE(display(), QStringLiteral("\"Ann\"|<601>"));
    QVERIFY(window->recallButton()->isEnabled());
    // "MEM" again with a position that has no entry.
    type(QStringLiteral("\b"));  // DELETE clears the entry
    QTest::mouseClick(window->recallButton(), Qt::LeftButton);
    // Position 99 has no entry: the display stays empty and the status line reports it.
    type(QStringLiteral("99"));
    QCOMPARE(display(), QString());
    QCOMPARE(window->statusBar()->text(), QStringLiteral("Not found!"));
}

void MainWindowListsTest::missedIndicatorIsClearedByTheMissedAndAllViews_data() {
    // Each row pairs an index into the call-list menu with the title of the window it opens and
    // whether opening it clears the missed indicator; only missed (2) and all (4) do.
    QTest::addColumn<int>("menuEntry");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("cleared");
    QTest::newRow("outgoing") << 0 << QStringLiteral("Outgoing calls list") << false;
    QTest::newRow("incoming") << 1 << QStringLiteral("Incoming calls list") << false;
    QTest::newRow("missed") << 2 << QStringLiteral("Missed calls list") << true;
    QTest::newRow("rejected") << 3 << QStringLiteral("Rejected calls list") << false;
    QTest::newRow("all") << 4 << QStringLiteral("All calls list") << true;
}

void MainWindowListsTest::missedIndicatorIsClearedByTheMissedAndAllViews() {
    QFETCH(int, menuEntry);
    QFETCH(QString, caption);
    QFETCH(bool, cleared);
    startWindow();
    // The missed bit and a count of 2 are set straight in the phone's state, which the window
    // reads, so no real calls are needed to produce them.
    pelora::core::AppState& s = window->phone().state();
    s.IndicatorMask =
        pelora::core::WithIndicator(s.IndicatorMask, pelora::core::indicator::kMissedCalls);
    s.MissedCount = 2;
    window->callListAction(menuEntry)->trigger();
    QVERIFY(window->callsWindow());
    QCOMPARE(window->callsWindow()->windowTitle(), caption);
    // flashing is true while the missed bit is still in the mask; both it and the count must match
    // the row's cleared value.
    const bool flashing = (s.IndicatorMask & (1 << pelora::core::indicator::kMissedCalls)) != 0;
    QCOMPARE(!flashing, cleared);
    QCOMPARE(s.MissedCount == 0, cleared);
    if (cleared) {
        QCOMPARE(tipText(window->missedLabel()), QStringLiteral("You have no missed call(s)"));
    }
    window->callsWindow()->close();
    // Polled, because callsWindow() need not be null at once after close().
    QTRY_VERIFY(!window->callsWindow());

    // A click on the indicator opens the missed calls.
    QTest::mouseClick(window->missedLabel(), Qt::LeftButton);
    QVERIFY(window->callsWindow());
    QCOMPARE(window->callsWindow()->windowTitle(), QStringLiteral("Missed calls list"));
    // Whatever the row, the count is 0 here: either the first list cleared it or opening the
    // missed list through the indicator did.
    QCOMPARE(s.MissedCount, 0);
}

void MainWindowListsTest::listWindowsDisableThePhoneUntilTheyClose() {
    startWindow();
    // Digits typed before the phonebook opens; they must be gone from the display once it is open.
    type(QStringLiteral("55"));
    window->phonebookAction()->trigger();
    QVERIFY(window->phonebookWindow());
    // The phone window is disabled for as long as the phonebook window is open.
    QVERIFY(!window->isEnabled());
    // The number typed but not dialled left the display.
    QCOMPARE(display(), QString());
    // One list at a time.
    window->callListAction(4)->trigger();
    // With the phonebook open, triggering the all-calls entry opens no calls window.
    QVERIFY(!window->callsWindow());
    window->phonebookWindow()->close();
    QTRY_VERIFY(!window->phonebookWindow());
    // Closing the phonebook enables the phone window again.
    QVERIFY(window->isEnabled());
}

void MainWindowListsTest::finishedCallIsListedAndDialledAgain() {
    // One older call is written to the call list first, so after the new call the list has two
    // rows and the newest must be at the top.
    pelora::test::writeBytes(
        dir->file(QStringLiteral("pelora.cl")),
        "[CALLS]\r\n\"Old\"<1>,28-Dec-2025,23:59:59,00:00:05,2,1\r\n[END]\r\n");
    startWindow();
    waitRegistered();
    type(QStringLiteral("600\r"));
    QTRY_COMPARE(window->statusBar()->text(), QStringLiteral("Call answered"));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    // Escape hangs up; waiting for no active calls makes sure the call has ended before the lists
    // are opened.
    QTRY_COMPARE(window->phone().state().ActiveCallCount, int16_t{0});

    // The all view is closed after its check; the outgoing view is left open so the dialling below
    // works on it.
    for (const int menuEntry : {4, 0}) {  // all, then outgoing
        window->callListAction(menuEntry)->trigger();
        pelora::ui::CallsWindow* calls = window->callsWindow();
        QVERIFY(calls);
        // Polled, since the rows may be filled in after the window opens.
        QTRY_COMPARE(calls->list()->topLevelItemCount(), 2);
        QTreeWidgetItem* newest = calls->list()->topLevelItem(0);
        QVERIFY2(newest->text(pelora::core::kColumnCaller).contains(QStringLiteral("<600>")),
                 qPrintable(newest->text(pelora::core::kColumnCaller)));
        QCOMPARE(newest->text(pelora::core::kColumnServer), QStringLiteral("Home"));
        if (menuEntry != 0) {
            calls->close();
            QTRY_VERIFY(!window->callsWindow());
        }
    }
    // Dial from the list: the call is offered on the phone, DIAL places it.
    pelora::ui::CallsWindow* calls = window->callsWindow();
    // Selecting the top row, the call just made, and clicking the list's dial button closes the
    // list, enables the phone again and puts the number on the display without dialling it.
    calls->list()->setCurrentItem(calls->list()->topLevelItem(0));
    QTest::mouseClick(calls->dialButton(), Qt::LeftButton);
    QTRY_VERIFY(!window->callsWindow());
    QVERIFY(window->isEnabled());
    QVERIFY2(display().endsWith(QStringLiteral("<600>")), qPrintable(display()));
    QTest::mouseClick(window->functionButton(0), Qt::LeftButton);
    QTRY_COMPARE(window->statusBar()->text(), QStringLiteral("Call answered"));
}

QTEST_MAIN(MainWindowListsTest)
#include "mainwindow_lists_test.moc"
