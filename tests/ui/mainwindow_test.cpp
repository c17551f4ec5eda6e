// The phone window under the offscreen platform, with the real core, the
// real engine (file audio) and the project's IAX2 server.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PELORA_UNDER_TSAN 1
#endif
#endif
#include "ui/mainwindow.h"

#include <stdlib.h>

#include <QDir>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "core/callbacks.h"
#include "storage/settings.h"
#include "tavox.h"
#include "testbed.h"

using namespace std::chrono_literals;
using pelora::Text;
using pelora::ui::MainWindow;

namespace {

// Joins the display's lines with '|', so a call shown as name, number and timer lines compares as
// one string such as "Unknown" in quotes, then |<600>|00:00:01.
QString lines(const QString& shown) {
    return QString(shown).replace(QLatin1Char('\n'), QLatin1Char('|'));
}

}  // namespace

// init only starts the server with two accounts, the second a guest; each test writes the servers
// and settings it needs through profile() before calling startWindow, and cleanup drops the window
// before the server.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void typingDeletingAndHoldingDelete();
    void keyMapFromTheSettings();
    void callThroughTheServerFromTheWindow();
    void padlockShowsWhileTheCallIsEncrypted();
    void spaceAnswersARingingCallAndRedialsAfterIt();
    void heldKeysLastUntilReleasedAndHHoldsTheCall();
    void serverButtonsStoreTheDefaultServer();
    void nextAndPreviousServerSkipDisabledButtons();
    void indicatorsFlashAndTheStatusLineAges();
    void showStatusChangesTheHeightAndSurvivesARestart();
    void closeBoxKeepsThePhoneRunning();
    void languageChangeRestartsInTheSameProcess();
    void callMeDialsTheEchoTestAsAGuest();
    void callerMarkupIsShownAsText();
    void volumeAndMuteKeysDuringACall();
    void muteButtonEndsWithItsCall();
    void helpPagesAreShownOrTheStatusLineSaysWhy_data();
    void helpPagesAreShownOrTheStatusLineSaysWhy();
    void screenshots();

private:
    void configureServer(int position, const QString& alias);
    // arguments reach the phone as its command-line arguments through Options.
    void startWindow(QStringList arguments = {});
    void type(const QString& keys);
    void waitRegistered();
    pelora::storage::ProfileFile profile() const {
        return pelora::storage::ProfileFile(dir->file(QStringLiteral("pelora.cfg")));
    }
    QString display() const { return lines(window->displayLabel()->text()); }
    // Saves a grab of the whole window as a PNG named after the scene into SCREENSHOT_DIR, which
    // the build defines; the folder is created first if it is missing.
    void saveScreenshot(const QString& name);

    std::unique_ptr<pelora::test::TempDir> dir;
    std::unique_ptr<pelora::test::Process> server;
    QString host;
    std::unique_ptr<MainWindow> window;
};

void MainWindowTest::init() {
    pelora::test::TestBed bed;
    QVERIFY(bed.start("user alice s3cret msgcount=2\nguest guest\n"));
    dir = std::move(bed.dir);
    server = std::move(bed.server);
    host = bed.host;
}

void MainWindowTest::cleanup() {
    window.reset();
    server->stop();
}

// Every configured server uses the bed's host and the same account, so servers differ only by
// position and alias.
void MainWindowTest::configureServer(int position, const QString& alias) {
    pelora::storage::WriteServerSettings(
        profile(), position, {alias, host, QStringLiteral("alice"), QStringLiteral("s3cret"), {}});
}

void MainWindowTest::startWindow(QStringList arguments) {
    window = std::make_unique<MainWindow>(pelora::core::Phone::Options{
        QStringLiteral("/nowhere"), dir->path(), arguments, QStringLiteral("0.1.0")});
    QVERIFY(window->startUp());
    QTRY_VERIFY(window->isVisible());
}

void MainWindowTest::type(const QString& keys) {
    for (const QChar c : keys) {
        QTest::keyClick(window.get(), c.toLatin1());
    }
}

void MainWindowTest::waitRegistered() {
    const auto green = [&] {
        return window->serverButton(1)->styleSheet().contains(QStringLiteral("#00ff00"));
    };
    QTRY_VERIFY_WITH_TIMEOUT(green(), 10000);
}

void MainWindowTest::saveScreenshot(const QString& name) {
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    QVERIFY(
        window->grab().save(QStringLiteral(SCREENSHOT_DIR "/") + name + QStringLiteral(".png")));
}

void MainWindowTest::typingDeletingAndHoldingDelete() {
    startWindow();
    type(QStringLiteral("123"));
    QCOMPARE(display(), QStringLiteral("123"));
    QCOMPARE(window->functionButton(0)->text(), QStringLiteral("DIAL"));
    QCOMPARE(window->functionButton(1)->text(), QStringLiteral("DELETE"));

    // DELETE with the mouse: one character, and the hold clears the rest.
    QTest::mousePress(window->functionButton(1), Qt::LeftButton);
    // The press alone removes one character, "123" to "12"; deleteTick is then called directly, as
    // the hold's timer would call it, and four ticks are more than the two needed to clear the
    // rest.
    QCOMPARE(display(), QStringLiteral("12"));
    for (int tick = 0; tick < 4; ++tick) {
        window->deleteTick();
    }
    QTest::mouseRelease(window->functionButton(1), Qt::LeftButton);
    // After the release the display is empty, DIAL is disabled and the second function button
    // shows no caption.
    QCOMPARE(display(), QString());
    QVERIFY(!window->functionButton(0)->isEnabled());
    QVERIFY(window->functionButton(1)->text().isEmpty());

    // Backspace is a press and a release: never the hold.
    type(QStringLiteral("45"));
    // A key click releases before the ticks run, so the six ticks after it delete nothing: "45"
    // becomes "4" through the click alone.
    QTest::keyClick(window.get(), Qt::Key_Backspace);
    for (int tick = 0; tick < 6; ++tick) {
        window->deleteTick();
    }
    QCOMPARE(display(), QStringLiteral("4"));
}

void MainWindowTest::keyMapFromTheSettings() {
    // Starts from the default key map and rewrites two entries, so every other binding keeps its
    // default.
    QString map = pelora::storage::defaults::kKeyMap;
    // "T" stored upper case, and "d" as a second DELETE key.
    map.replace(QStringLiteral("TRANSFER|t|116"), QStringLiteral("TRANSFER|T|084"));
    map.replace(QStringLiteral("DELETE|BACKSPACE|008"), QStringLiteral("DELETE|d|100"));
    // Written before startWindow so the window reads this map when it starts.
    profile().writeText(QStringLiteral("GENERAL"), QStringLiteral("KEYMAP"), map);
    startWindow();
    type(QStringLiteral("789"));
    QTest::keyClick(window.get(), 'D');  // upper case matches too
    // 'D' deleted one character: "789" became "78".
    QCOMPARE(display(), QStringLiteral("78"));
    QTest::keyClick(window.get(), Qt::Key_Backspace);  // no longer bound
    // Backspace leaves "78" as it was.
    QCOMPARE(display(), QStringLiteral("78"));
}

void MainWindowTest::callThroughTheServerFromTheWindow() {
    configureServer(1, QStringLiteral("Home"));
    // REGTYPE 2 sets the bit of server 1, so that server registers.
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("REGTYPE"), 2);
    startWindow();
    waitRegistered();
    type(QStringLiteral("600"));
    QTest::mouseClick(window->functionButton(0), Qt::LeftButton);  // DIAL
    // A typed number has no phonebook name, so the caller line reads "Unknown".
    QCOMPARE(display(), QStringLiteral("\"Unknown\"|<600>"));
    QTRY_COMPARE(window->functionButton(1)->text(), QStringLiteral("HANGUP"));
    QTRY_COMPARE(window->statusBar()->text(), QStringLiteral("Call answered"));
    // After more than a second of call, a timer tick adds the elapsed time as a third line, e.g.
    // 00:00:01; only the prefix up to the tens of seconds is checked.
    QTest::qWait(1100);
    window->callTimerTick();
    QVERIFY2(display().startsWith(QStringLiteral("\"Unknown\"|<600>|00:00:0")),
             qPrintable(display()));
    QTest::mouseClick(window->functionButton(1), Qt::LeftButton);  // HANGUP
    QTRY_COMPARE(window->functionButton(0)->text(), QStringLiteral("REDIAL"));
    // The server logs the hang-up of the account; REDIAL then dials the last number again, and the
    // server logs a new call to 600.
    QVERIFY(server->waitFor("hangup alice", 2s));
    QTest::mouseClick(window->functionButton(0), Qt::LeftButton);  // REDIAL
    QTRY_COMPARE(window->functionButton(1)->text(), QStringLiteral("HANGUP"));
    QVERIFY(server->waitFor("call alice -> 600", 2s));
}

// The padlock beside the codec follows the engine's call-state events. The
// project's server does not encrypt, so its clear call is reported encrypted
// here, through the engine's own callback, as the engine reports it.
void MainWindowTest::padlockShowsWhileTheCallIsEncrypted() {
    configureServer(1, QStringLiteral("Home"));
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("REGTYPE"), 2);
    startWindow();
    waitRegistered();
    QLabel* padlock = window->padlock();
    // Before any call the padlock is hidden, yet its tooltip and pixmap are already set.
    QVERIFY(!padlock->isVisible());
    QCOMPARE(padlock->toolTip(), QStringLiteral("Encrypted call (AES-128)"));
    QVERIFY(!padlock->pixmap().isNull());
    // Beside the codec, level with it.
    const QRect codec = window->codecLabel()->geometry();
    // Its left edge lies past the codec label's right edge, and the two vertical spans overlap.
    QVERIFY(padlock->geometry().left() > codec.right());
    QVERIFY(padlock->geometry().top() < codec.bottom() &&
            padlock->geometry().bottom() > codec.top());

    type(QStringLiteral("600"));
    QTest::mouseClick(window->functionButton(0), Qt::LeftButton);  // DIAL
    QTRY_COMPARE(window->statusBar()->text(), QStringLiteral("Call answered"));
    // The server's call is in clear, so the padlock stays hidden after the answer.
    QVERIFY(!padlock->isVisible());  // the call is in clear

    const pelora::core::AppState& s = window->phone().state();
    // The address is held in a std::u16string outside the lambda so the pointer passed to the
    // callback stays valid while it runs.
    const std::u16string address = s.ServerTable[1].Address.toStdU16String();
    const auto report = [&](int extra) {
        // Calls the engine's callback directly with the flags of the answered outgoing call plus
        // extra, the last codec format, the number, the account and server 1's address.
        pelora::core::CallStateCallback(0,
                                        TAVOX_CALL_ACTIVE | TAVOX_CALL_OUTGOING |
                                            TAVOX_CALL_COMPLETE | TAVOX_CALL_SELECTED | extra,
                                        s.LastFormat, u"600", u"", u"alice", address.c_str());
    };
    // Encrypted, then clear, then encrypted again: the padlock follows each report, polled because
    // the window may apply it after the callback returns.
    report(TAVOX_CALL_ENCRYPTED);
    QTRY_VERIFY(padlock->isVisible());
    report(0);
    QTRY_VERIFY(!padlock->isVisible());
    report(TAVOX_CALL_ENCRYPTED);
    QTRY_VERIFY(padlock->isVisible());
    saveScreenshot(QStringLiteral("main-encrypted-call"));

    QTest::mouseClick(window->functionButton(1), Qt::LeftButton);  // HANGUP
    QTRY_COMPARE(window->functionButton(0)->text(), QStringLiteral("REDIAL"));
    // Hanging up hides the padlock even though the last report said encrypted.
    QVERIFY(!padlock->isVisible());
}

void MainWindowTest::spaceAnswersARingingCallAndRedialsAfterIt() {
    configureServer(1, QStringLiteral("Home"));
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("REGTYPE"), 2);
    startWindow();
    waitRegistered();
    // The server rings the account from number 200 with a caller name.
    server->write("call alice 200 Ann");
    QTRY_COMPARE(window->functionButton(0)->text(), QStringLiteral("ANSWER"));
    QCOMPARE(display(), QStringLiteral("\"Ann\"|<200>"));
    // Space takes the ringing call: the second function button turns to HANGUP and the server logs
    // the answer.
    QTest::keyClick(window.get(), Qt::Key_Space);
    QTRY_COMPARE(window->functionButton(1)->text(), QStringLiteral("HANGUP"));
    QVERIFY(server->waitFor("answer alice", 2s));
    QTest::keyClick(window.get(), Qt::Key_Escape);  // HANGUP
    QVERIFY(server->waitFor("hangup alice", 2s));
    // Nothing was dialled yet: the phone returns to idle, not to REDIAL.
    QTRY_COMPARE(window->phone().state().ActiveCallCount, int16_t{0});
    QTRY_COMPARE(window->phone().keypad().panel().state, int16_t{0});
    type(QStringLiteral("600\r"));
    QTRY_COMPARE(window->statusBar()->text(), QStringLiteral("Call answered"));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QTRY_COMPARE(window->functionButton(0)->text(), QStringLiteral("REDIAL"));
    QTest::keyClick(window.get(), Qt::Key_Space);  // one redial, not two
    QTRY_COMPARE(window->statusBar()->text(), QStringLiteral("Call answered"));
    // Exactly one active call after the answer shows that Space redialled once.
    QCOMPARE(window->phone().state().ActiveCallCount, int16_t{1});
}

void MainWindowTest::heldKeysLastUntilReleasedAndHHoldsTheCall() {
    configureServer(1, QStringLiteral("Home"));
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("REGTYPE"), 2);
    startWindow();
    waitRegistered();
    type(QStringLiteral("601\r"));
    QTRY_COMPARE(window->statusBar()->text(), QStringLiteral("Call answered"));
    // The server hears a digit when it ends: when the button comes up.
    auto* five = window->findChild<QPushButton*>(QStringLiteral("butKeypad(5)"));
    QVERIFY(five);
    QTest::mousePress(five, Qt::LeftButton);
    // No DTMF within 300 ms of the press, then DTMF within 3 s of the release; the keyboard key
    // below is checked the same way.
    QVERIFY(!server->waitFor("dtmf alice 5", 300ms));
    QTest::mouseRelease(five, Qt::LeftButton);
    QVERIFY(server->waitFor("dtmf alice 5", 3s));
    // The same for a key of the keyboard.
    QTest::keyPress(window.get(), '7');
    QVERIFY(!server->waitFor("dtmf alice 7", 300ms));
    QTest::keyRelease(window.get(), '7');
    QVERIFY(server->waitFor("dtmf alice 7", 3s));
    // 'h' toggles hold: the first press puts the call on hold, the second takes it off.
    QTest::keyClick(window.get(), 'h');
    QTRY_COMPARE(window->statusBar()->text(), QStringLiteral("On hold"));
    QTest::keyClick(window.get(), 'h');
    QTRY_COMPARE(window->statusBar()->text(), QStringLiteral("Off hold"));
}

void MainWindowTest::serverButtonsStoreTheDefaultServer() {
    configureServer(1, QStringLiteral("One"));
    configureServer(2, QStringLiteral("Two"));
    configureServer(3, QStringLiteral("Three"));
    // REGTYPE 6 sets the bits of servers 1 and 2, so server 3 is configured but does not register.
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("REGTYPE"), 6);
    startWindow();
    // Pressing server 3 selects it and changes the stored REGTYPE to 1030; pressing server 1
    // brings back the plain 6.
    QTest::mousePress(window->serverButton(3), Qt::LeftButton);
    QCOMPARE(profile().readInt(QStringLiteral("GENERAL"), QStringLiteral("REGTYPE"), 0), 1030);
    QCOMPARE(window->phone().state().SelectedServer, int16_t{3});
    QTest::mousePress(window->serverButton(1), Qt::LeftButton);
    QCOMPARE(profile().readInt(QStringLiteral("GENERAL"), QStringLiteral("REGTYPE"), 0), 6);
    // No server 4 is configured, so its button is disabled.
    QVERIFY(!window->serverButton(4)->isEnabled());
}

void MainWindowTest::nextAndPreviousServerSkipDisabledButtons() {
    configureServer(2, QStringLiteral("Two"));
    configureServer(5, QStringLiteral("Five"));
    startWindow();
    // Only positions 2 and 5 are configured: next from 5 lands on 2, so the search wraps past the
    // end, and previous from 2 wraps back to 5.
    window->phone().SelectServer(5);
    window->phone().SelectNextServer();
    QCOMPARE(window->phone().state().DefaultServer, int16_t{2});
    window->phone().SelectPreviousServer();
    QCOMPARE(window->phone().state().DefaultServer, int16_t{5});
}

void MainWindowTest::indicatorsFlashAndTheStatusLineAges() {
    startWindow();
    // Only the missed-calls bit is set in the indicator mask.
    window->phone().state().IndicatorMask = 1 << pelora::core::indicator::kMissedCalls;
    QStringList colours;
    for (int tick = 0; tick < 4; ++tick) {
        window->flashTick();
        colours << window->missedLabel()->styleSheet();
    }
    // Four ticks give an alternating pattern: ticks 0 and 2 match, ticks 1 and 3 match, the two
    // differ, and one of them is yellow.
    QCOMPARE(colours[0], colours[2]);
    QCOMPARE(colours[1], colours[3]);
    QVERIFY(colours[0] != colours[1]);
    QVERIFY(colours.join(QString()).contains(QStringLiteral("#ffff00")));
    window->phone().state().IndicatorMask = 0;
    window->flashTick();
    // With the mask cleared, one tick sets the label back to black.
    QCOMPARE(window->missedLabel()->styleSheet(), QStringLiteral("color: #000000;"));

    // A status text with age 0 ages with each flash tick: 20 ticks reach 6.0 s and keep it, the
    // 21st reaches 6.3 s and clears it, so each tick counts 0.3 s.
    window->phone().loop().status().text = QStringLiteral("hello");
    window->phone().loop().status().age = 0;
    for (int tick = 0; tick < 20; ++tick) {
        window->flashTick();
    }
    QCOMPARE(window->statusBar()->text(), QStringLiteral("hello"));  // 6.0 s
    window->flashTick();
    QCOMPARE(window->statusBar()->text(), QString());  // 6.3 s
}

void MainWindowTest::showStatusChangesTheHeightAndSurvivesARestart() {
    // SHOWSTATUS 1 starts the window with the status line shown.
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("SHOWSTATUS"), 1);
    startWindow();
    const int shown = window->height();
    window->showStatusAction()->trigger();
    // Hiding the status line takes 24 pixels off, 15 twips per pixel, and stores 0; a restart from
    // that profile opens at the smaller height with the action unchecked.
    QCOMPARE(window->height(), shown - 24);  // 360 twips
    QCOMPARE(profile().readInt(QStringLiteral("GENERAL"), QStringLiteral("SHOWSTATUS"), 1), 0);
    window.reset();
    startWindow();
    QCOMPARE(window->height(), shown - 24);
    QVERIFY(!window->showStatusAction()->isChecked());
}

void MainWindowTest::closeBoxKeepsThePhoneRunning() {
    configureServer(1, QStringLiteral("Home"));
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("REGTYPE"), 2);
    startWindow();
    window->move(200, 150);
    // close() returns false because the close is refused.
    QVERIFY(!window->close());  // refused: the phone goes to the tray
    QVERIFY(!window->exitRequested());
    // Which branch runs depends on whether the platform offers a system tray.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        QVERIFY(window->trayIconShown());
        window->restoreFromTray();
        QVERIFY(!window->trayIconShown());
    } else {
        // No tray here: the task bar keeps the window reachable.
        QTRY_VERIFY(window->isMinimized());
        window->restoreFromTray();
        QVERIFY(!window->isMinimized());
    }
    // The window position is stored in FORM in twips, 15 per pixel: 200,150 becomes "3000,2250".
    QCOMPARE(profile().readText(QStringLiteral("GENERAL"), QStringLiteral("FORM"), QString()),
             QStringLiteral("%1,%2").arg(200 * 15).arg(150 * 15));
    // The engine is still running after the close box, and stops once Exit is triggered.
    QVERIFY(window->phone().engineRunning());
    // Exit ends it.
    window->exitAction()->trigger();
    QVERIFY(window->exitRequested());
    QVERIFY(!window->phone().engineRunning());
}

void MainWindowTest::languageChangeRestartsInTheSameProcess() {
    configureServer(1, QStringLiteral("Home"));
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("REGTYPE"), 2);
    startWindow();
    // The title carries the language tag, EN at start with action 0 checked.
    QCOMPARE(window->windowTitle(), QStringLiteral("PELORA v0.1.0g(EN)"));
    QVERIFY(window->languageAction(0)->isChecked());
    QTRY_VERIFY(server->waitFor("registered alice", 1s));
    // Action 3 gives the DE tag, LANGUAGE 3 in the profile, and is checked with its own caption.
    window->languageAction(3)->trigger();  // German
    QCOMPARE(window->windowTitle(), QStringLiteral("PELORA v0.1.0g(DE)"));
    QCOMPARE(profile().readInt(QStringLiteral("GENERAL"), QStringLiteral("LANGUAGE"), 0), 3);
    QVERIFY(window->languageAction(3)->isChecked());
    QCOMPARE(window->languageAction(3)->text(), QStringLiteral("&German"));
    // The engine started again and registered anew.
    QVERIFY(server->waitFor("registered alice", 3s));
    // After a digit, DIAL's caption is the loaded dial-key text of the new language, and not the
    // English DIAL.
    type(QStringLiteral("1"));
    QCOMPARE(window->functionButton(0)->text(), window->phone().texts().LoadText(Text::DialKey));
    QVERIFY(window->functionButton(0)->text() != QStringLiteral("DIAL"));
}

void MainWindowTest::callMeDialsTheEchoTestAsAGuest() {
    configureServer(1, QStringLiteral("Home"));
    // CALLME holds account@host/number, here the guest account on the bed's host and number 600.
    profile().writeText(QStringLiteral("GENERAL"), QStringLiteral("CALLME"),
                        QStringLiteral("guest@%1/600").arg(host));
    startWindow();
    window->callMeAction()->trigger();
    QCOMPARE(display(), QStringLiteral("\"Velmor's VM\"|<none>"));
    QVERIFY(server->waitFor("call guest -> 600", 3s));
    QTRY_COMPARE(window->statusBar()->text(), QStringLiteral("Call answered"));
}

void MainWindowTest::callerMarkupIsShownAsText() {
    configureServer(1, QStringLiteral("Home"));
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("REGTYPE"), 2);
    startWindow();
    waitRegistered();
    // The caller name holds both an HTML entity and a font tag, and both must appear literally.
    const QString name = QStringLiteral("&lt;<font size=6 color=red>YOUR BANK</font>");
    server->write("call alice 200 " + name.toStdString());
    QTRY_COMPARE(window->functionButton(0)->text(), QStringLiteral("ANSWER"));
    QVERIFY2(display().contains(QStringLiteral("<200>")), qPrintable(display()));
    // Every label that shows the caller shows the markup as text, and no
    // tooltip renders it.
    int shown = 0;
    // Every label whose text contains the name must use Qt::PlainText, and at least one such label
    // must exist.
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->text().contains(QStringLiteral("YOUR BANK"))) {
            ++shown;
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
    }
    QVERIFY(shown > 0);
    // No widget's tooltip may contain the raw tag.
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        QVERIFY2(!widget->toolTip().contains(QStringLiteral("<font")),
                 qPrintable(widget->toolTip()));
    }
}

void MainWindowTest::volumeAndMuteKeysDuringACall() {
    configureServer(1, QStringLiteral("Home"));
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("REGTYPE"), 2);
    startWindow();
    waitRegistered();
    type(QStringLiteral("600\r"));
    QTRY_COMPARE(window->statusBar()->text(), QStringLiteral("Call answered"));
    QVERIFY(!window->muteButton()->isChecked());
    // 's' toggles mute on and off, as the mute button's checked state shows.
    QTest::keyClick(window.get(), 's');
    QVERIFY(window->muteButton()->isChecked());
    QTest::keyClick(window.get(), 's');
    QVERIFY(!window->muteButton()->isChecked());
    // Down reports the new volume in the status line with its 0 to 255 range; Up changes that text
    // again.
    QTest::keyClick(window.get(), Qt::Key_Down);
    QVERIFY2(window->statusBar()->text().contains(QStringLiteral("[0-255] =")),
             qPrintable(window->statusBar()->text()));
    const QString afterDown = window->statusBar()->text();
    QTest::keyClick(window.get(), Qt::Key_Up);
    QVERIFY(window->statusBar()->text() != afterDown);
}

// The button shows the engine's mute: unmuted again when the muted call ends,
// and still unmuted after a restart of the engine.
void MainWindowTest::muteButtonEndsWithItsCall() {
    configureServer(1, QStringLiteral("Home"));
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("REGTYPE"), 2);
    startWindow();
    waitRegistered();
    type(QStringLiteral("600\r"));
    QTRY_COMPARE(window->statusBar()->text(), QStringLiteral("Call answered"));
    // Mute on, then Escape hangs up; once no call is active the button is unchecked and the status
    // line says the microphone is on.
    QTest::mouseClick(window->muteButton(), Qt::LeftButton);
    QVERIFY(window->muteButton()->isChecked());
    QTest::keyClick(window.get(), Qt::Key_Escape);  // HANGUP
    QTRY_VERIFY(window->phone().state().ActiveCallCount == 0);
    QVERIFY(!window->muteButton()->isChecked());
    QCOMPARE(window->statusBar()->text(),
             QStringLiteral("The mute ended with its call: the microphone is on."));
    // Language action 1 restarts the engine; the next call starts unmuted, both on the button and
    // in the phone.
    window->languageAction(1)->trigger();  // English again: the engine restarts
    type(QStringLiteral("600\r"));
    QTRY_COMPARE(window->statusBar()->text(), QStringLiteral("Call answered"));
    QVERIFY(!window->muteButton()->isChecked());
    QVERIFY(!window->phone().muted());
}

void MainWindowTest::helpPagesAreShownOrTheStatusLineSaysWhy_data() {
    // What xdg-open does with the page it is given, once the test lets it
    // end (it waits for that, so the window is seen going on meanwhile).
    QTest::addColumn<int>("exitCode");  // -1: there is no xdg-open
    QTest::addColumn<QString>("says");  // in the status line at the end
    // Exit code 0 keeps the opening message; codes 3 and 4 each give their own failure text.
    QTest::newRow("a browser shows them") << 0 << QStringLiteral("Opening the help: ");
    QTest::newRow("no browser") << 3 << QStringLiteral("found no program");
    QTest::newRow("the browser fails") << 4 << QStringLiteral("chose failed");
    QTest::newRow("no xdg-open") << -1 << QStringLiteral("cannot be started");
}

void MainWindowTest::helpPagesAreShownOrTheStatusLineSaysWhy() {
#if defined(__SANITIZE_THREAD__) || defined(PELORA_UNDER_TSAN)
    // ThreadSanitizer's own check fails in the child QProcess forks (clone)
    // and the test hangs; the plain and address-sanitizer builds run it.
    QSKIP("QProcess cannot fork under ThreadSanitizer's runtime here");
#endif
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    // The build tree holds the pages as the install does, in a folder.
    const QString pages = QStringLiteral(HELP_PAGES_DIR);
    // HELP_PAGES_DIR is set by the build to the folder holding the pages, with index.html at its
    // top.
    QVERIFY(QFileInfo(pages).isDir());
    QVERIFY(QFileInfo::exists(pages + QStringLiteral("/index.html")));
    const QString tools = dir->file(QStringLiteral("tools"));
    QVERIFY(QDir().mkpath(tools));
    const QString given = dir->file(QStringLiteral("given"));
    const QString go = dir->file(QStringLiteral("go"));
    if (exitCode >= 0) {
        // The fake opener writes its arguments to the file given, then polls every 0.05 s for the
        // file go and exits with the row's code, so the test decides when it ends.
        const QString opener = tools + QStringLiteral("/xdg-open");
        pelora::test::writeBytes(
            opener, QStringLiteral("#!/bin/sh\nprintf '%s' \"$*\" > '%1'\n"
                                   "while [ ! -e '%2' ]; do /bin/sleep 0.05; done\nexit %3\n")
                        .arg(given, go)
                        .arg(exitCode)
                        .toUtf8());
        // Owner read, write and execute, so the shell script can be run.
        QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // PATH is narrowed to the tools folder only around the trigger and restored right after it.
    const QByteArray path = qgetenv("PATH");
    // Only the opener made here is found (or none at all).
    qputenv("PATH", QFile::encodeName(tools));
    startWindow();
    window->helpContentAction()->trigger();
    qputenv("PATH", path);
    if (exitCode >= 0) {
        // The opener got the page and still runs: the window answers and has
        // said nothing of a failure yet.
        QTRY_VERIFY(QFileInfo::exists(given));
        QCOMPARE(QString::fromUtf8(pelora::test::readBytes(given)),
                 QDir(pages).absoluteFilePath(QStringLiteral("index.html")));
        // A key typed while the opener still runs reaches the display.
        QTest::keyClick(window.get(), '5');
        QCOMPARE(display(), QStringLiteral("5"));
        QVERIFY2(window->statusBar()->text().startsWith(QStringLiteral("Opening the help: ")),
                 qPrintable(window->statusBar()->text()));
        // Creating the go file lets the opener exit with the row's code.
        pelora::test::writeBytes(go, {});
    }
    // Polled until the row's fragment appears, which for failures comes only after the opener
    // exits.
    QTRY_VERIFY2(window->statusBar()->text().contains(says),
                 qPrintable(window->statusBar()->text()));
    // A failure names the page that could not be shown; success waits a
    // moment to be sure no failure follows.
    if (exitCode != 0) {
        QVERIFY(window->statusBar()->text().contains(QStringLiteral("/index.html")));
    } else {
        // 300 ms pass and the opening message must still be there.
        QTest::qWait(300);
        QVERIFY2(window->statusBar()->text().startsWith(QStringLiteral("Opening the help: ")),
                 qPrintable(window->statusBar()->text()));
    }
}

void MainWindowTest::screenshots() {
    configureServer(1, QStringLiteral("Home"));
    configureServer(2, QStringLiteral("Office"));
    // Two servers are configured but REGTYPE 2 registers only server 1, and the status line is
    // shown.
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("REGTYPE"), 2);
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("SHOWSTATUS"), 1);
    startWindow();
    waitRegistered();
    saveScreenshot(QStringLiteral("idle"));
    type(QStringLiteral("600\r"));
    QTRY_COMPARE(window->statusBar()->text(), QStringLiteral("Call answered"));
    // More than a second of call and a timer tick put the elapsed time on the display before the
    // call screenshot.
    QTest::qWait(1100);
    window->callTimerTick();
    saveScreenshot(QStringLiteral("call"));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    // The hang-up ends the call through the engine; a language chosen while
    // the call is still up is applied when it has ended.
    window->languageAction(10)->trigger();  // Thai
    QTRY_COMPARE(window->windowTitle(), QStringLiteral("PELORA v0.1.0g(THAI)"));
    // A digit on the display brings the DIAL caption, in Thai, into the screenshot.
    type(QStringLiteral("5"));
    saveScreenshot(QStringLiteral("thai"));
}

QTEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
