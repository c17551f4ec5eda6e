// Ringing, ringback, auto-answer, volume and meters in the phone window,
// with the real core, engine (file audio) and server; sounds go to memory.
#include <stdlib.h>

#include <QtTest>
#include <memory>

#include "sound/soundplayer.h"
#include "sound/soundsink.h"
#include "storage/settings.h"
#include "support/udp.h"
#include "testbed.h"
#include "ui/mainwindow.h"

using namespace std::chrono_literals;
using pelora::ui::MainWindow;

// init gives each test a fresh test server and profile folder. Each test writes its settings into
// the profile before calling startWindow, which builds the window against them.
class AlertTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs init before each test slot and cleanup after it.
    void init();
    void cleanup();

    void incomingCallRingsEveryPassUntilAnswered();
    void unfilteredAutoAnswerAnswersWithoutASound();
    void phonebookMarkDecidesTheAutoAnswer();
    void directCallerIsNotAnsweredAutomatically();
    void serverWithoutCallTokensIsRefusedAndLogged();
    void serverWithCallTokensOffRingsInsteadOfAnswering();
    void outgoingCallHearsTheRingbackAndStaysPut();
    void pcSpeakerBurstStartsOnTheFirstTick();
    void noRingShowsTheCallSilently();
    void withoutASoundfontTheRingIsTonesAndSaysWhyOnce();
    void volumeStepsStopAtTheLimits();
    void metersLightTheirSegments();

private:
    pelora::storage::ProfileFile profile() const {
        return pelora::storage::ProfileFile(dir->file(QStringLiteral("pelora.cfg")));
    }
    // Defaults to the standard sound font; an empty string starts the window without one.
    void startWindow(const QString& soundfont = pelora::sound::DefaultSoundfont());
    void restartServerWithoutCallTokens(bool callTokensWanted);
    void ringFromServer(const std::string& caller = "555");
    // Counts every sound the window has played into the shared memory recording.
    size_t playbacks() const { return recording->count(); }

    std::unique_ptr<pelora::test::TempDir> dir;
    std::unique_ptr<pelora::test::Process> server;
    // Shared with the memory sinks the window plays into, so tests can inspect each playback.
    std::shared_ptr<pelora::sound::Recording> recording;
    std::unique_ptr<MainWindow> window;
};

// The test bed starts a server that knows user alice; its folder and server are moved out so they
// outlive bed.
void AlertTest::init() {
    pelora::test::TestBed bed;
    QVERIFY(bed.start("user alice s3cret\n"));
    dir = std::move(bed.dir);
    server = std::move(bed.server);
    const QString host = bed.host;
    pelora::storage::WriteServerSettings(
        profile(), 1,
        {QStringLiteral("Home"), host, QStringLiteral("alice"), QStringLiteral("s3cret"), {}});
    // With this REGTYPE, startWindow waits for server 1 to show registered.
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("REGTYPE"), 2);
    // Key clicks would be sounds of their own.
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("BEEP"), 0);
    // A new recording for each test, so playback counts start at zero.
    recording = std::make_shared<pelora::sound::Recording>();
}

void AlertTest::cleanup() {
    // The window is destroyed before its server is stopped.
    window.reset();
    server->stop();
}

void AlertTest::startWindow(const QString& soundfont) {
    window = std::make_unique<MainWindow>(
        pelora::core::Phone::Options{
            QStringLiteral("/nowhere"), dir->path(), {}, QStringLiteral("0.1.0")},
        // Paced a little, so that a stop can land in the middle of a sound.
        pelora::sound::MemorySinks(recording, {0, 0, 50ms}), soundfont);
    QVERIFY(window->startUp());
    // Waits up to 10 s for server 1's button to turn green.
    QTRY_VERIFY_WITH_TIMEOUT(
        window->serverButton(1)->styleSheet().contains(QStringLiteral("#00ff00")), 10000);
}

void AlertTest::ringFromServer(const std::string& caller) {
    // The server rings alice with the given caller number and the name Ann; the helper returns
    // once function button 0 reads ANSWER.
    server->write("call alice " + caller + " Ann");
    QTRY_COMPARE(window->functionButton(0)->text(), QStringLiteral("ANSWER"));
}

void AlertTest::incomingCallRingsEveryPassUntilAnswered() {
    startWindow();
    ringFromServer();
    QTRY_COMPARE(playbacks(), size_t{1});  // the ring file, on the first pass
    QVERIFY(window->ringVolume()->isVisible());
    QCOMPARE(window->displayBackground(), QColor(0, 255, 255));
    QTRY_VERIFY(window->ringTimerRunning());
    window->ringTick();  // 5 s later
    QTRY_COMPARE(playbacks(), size_t{2});
    QTest::mouseClick(window->functionButton(0), Qt::LeftButton);  // ANSWER
    QTRY_COMPARE(server->count("answer alice"), 1);
    QTRY_VERIFY(!window->ringTimerRunning());
    QVERIFY(!window->ringVolume()->isVisible());
    // Answering stops the ring sound, so the last playback has either been aborted or played out.
    QTRY_VERIFY(recording->playbacks().back().aborted || recording->playbacks().back().drained);
    window->ringTick();  // no longer ringing: no pass
    QTest::qWait(100);
    // Still two after 100 ms: a tick after the answer plays nothing.
    QCOMPARE(playbacks(), size_t{2});
}

void AlertTest::unfilteredAutoAnswerAnswersWithoutASound() {
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("OTHERS"), 1 + 4);
    startWindow();
    server->write("call alice 555 Ann");
    // The phone answers by itself; the server sees the answer and no sound is played.
    QTRY_COMPARE(server->count("answer alice"), 1);
    QTRY_COMPARE(window->functionButton(1)->text(), QStringLiteral("HANGUP"));
    QCOMPARE(playbacks(), size_t{0});
}

void AlertTest::phonebookMarkDecidesTheAutoAnswer() {
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("OTHERS"), 1);
    pelora::test::writeBytes(dir->file(QStringLiteral("pelora.pb")),
                             "[PHONEBOOK]\r\n7,555,Ann,9\r\n8,556,Bob,1\r\n[END]\r\n");
    startWindow();
    server->write("call alice 555 Ann");
    QTRY_COMPARE(server->count("answer alice"), 1);
    QTRY_COMPARE(window->functionButton(1)->text(), QStringLiteral("HANGUP"));
    // The first call ends before the second comes in, so the second finds no active call.
    server->write("hangup alice");
    QTRY_VERIFY(window->phone().state().ActiveCallCount == 0);
    ringFromServer("556");  // not marked: it rings
    QTRY_COMPARE(playbacks(), size_t{1});
    QTest::qWait(300);
    // Still one answer 300 ms after the ring: 556 was not answered automatically.
    QCOMPARE(server->count("answer alice"), 1);
}

void AlertTest::directCallerIsNotAnsweredAutomatically() {
    // Unfiltered auto-answer, and the caller claims a marked number; but it
    // reaches the phone directly, not through the configured server.
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("OTHERS"), 1 + 4);
    pelora::test::writeBytes(dir->file(QStringLiteral("pelora.pb")),
                             "[PHONEBOOK]\r\n7,555,Ann,9\r\n[END]\r\n");
    // The phone gets a known free port only for the window started here, so the command-line
    // caller can dial it directly; TAVOX_PORT goes back to 0 right after.
    const int port = pelora::test::freeUdpPort();
    ::setenv("TAVOX_PORT", std::to_string(port).c_str(), 1);
    startWindow();
    ::setenv("TAVOX_PORT", "0", 1);
    pelora::test::Process caller({TAVOX_CLI}, {"TAVOX_PORT=0"});
    caller.write("callerid Ann 555");
    // Dials the phone by address, past the server.
    caller.write("call 127.0.0.1:" + std::to_string(port) + "/alice");
    QTRY_COMPARE(window->functionButton(0)->text(), QStringLiteral("ANSWER"));
    QTest::qWait(500);
    // Still ANSWER after half a second, so the call was not answered automatically, and appearance
    // 1 records it as missed.
    QCOMPARE(window->functionButton(0)->text(), QStringLiteral("ANSWER"));
    QCOMPARE(window->phone().state().CallAppearances[1].CallKind, pelora::core::call_kind::kMissed);
    // The same caller through the server is answered.
    window->functionButton(1)->click();  // REJECT
    QTRY_VERIFY(window->phone().state().ActiveCallCount == 0);
    // The same number through the server is answered.
    server->write("call alice 555 Ann");
    QTRY_COMPARE(server->count("answer alice"), 1);
}

// A server that knows no call tokens, as the phone would find it.
void AlertTest::restartServerWithoutCallTokens(bool callTokensWanted) {
    // The old server stops first; a new test bed supplies a server started with --no-calltoken at
    // a new host, and server 1 is rewritten to point at it.
    server->stop();
    pelora::test::TestBed bed;
    QVERIFY(bed.start("user alice s3cret\n", {"--no-calltoken"}));
    server = std::move(bed.server);
    // Encryption is off, and callTokensWanted is the only setting in which the two call-token
    // tests differ.
    pelora::storage::WriteServerSettings(profile(), 1,
                                         {QStringLiteral("Home"),
                                          bed.host,
                                          QStringLiteral("alice"),
                                          QStringLiteral("s3cret"),
                                          {},
                                          pelora::storage::encryption::kOff,
                                          callTokensWanted});
    // Every caller would be answered at once.
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("OTHERS"), 1 + 4);
}

void AlertTest::serverWithoutCallTokensIsRefusedAndLogged() {
    restartServerWithoutCallTokens(true);
    startWindow();
    server->write("call alice 555 Ann");
    // Waits for the refusal to appear in the log, then 300 ms more to confirm no answer followed.
    QTRY_VERIFY(pelora::test::readBytes(dir->file(QStringLiteral("pelora.log")))
                    .contains("Incoming call refused: the caller sent no call token"));
    QTest::qWait(300);
    QCOMPARE(server->count("answer alice"), 0);
    QCOMPARE(window->phone().state().ActiveCallCount, 0);
}

void AlertTest::serverWithCallTokensOffRingsInsteadOfAnswering() {
    restartServerWithoutCallTokens(false);
    startWindow();
    ringFromServer();  // it proved nothing: it rings
    QTRY_COMPARE(playbacks(), size_t{1});
    // Half a second with no answer, although the profile is set to answer every caller at once.
    QTest::qWait(500);
    QCOMPARE(server->count("answer alice"), 0);
    QTest::mouseClick(window->functionButton(0), Qt::LeftButton);  // the user answers
    QTRY_COMPARE(server->count("answer alice"), 1);
}

void AlertTest::outgoingCallHearsTheRingbackAndStaysPut() {
    startWindow();
    // The window is minimized before dialling, so its state after the call can be checked.
    window->showMinimized();
    QTest::keyClicks(window.get(), QStringLiteral("604"));  // rings forever
    QTest::keyClick(window.get(), Qt::Key_Return);
    // The ringback is a single playback, and it must play out in full.
    QTRY_COMPARE(playbacks(), size_t{1});
    QTRY_VERIFY(recording->playbacks().front().drained);
    const pelora::sound::Recording::Playback ringback = recording->playbacks().front();
    QCOMPARE(ringback.format.rate, 11025);
    QCOMPARE(ringback.samples.size(), size_t{11160});  // one second, as stored
    QVERIFY(window->isMinimized());                    // an outgoing call does not raise the window
    QCOMPARE(window->phone().state().CallAppearances[1].InCall, true);
}

void AlertTest::pcSpeakerBurstStartsOnTheFirstTick() {
    // Setting the ring to PC Speaker selects the burst in place of the ring file.
    profile().writeText(QStringLiteral("GENERAL"), QStringLiteral("RING"),
                        QStringLiteral("PC Speaker"));
    startWindow();
    ringFromServer();
    // The first pass finds the ring not yet marked as ringing: no burst.
    QTRY_VERIFY(window->ringTimerRunning());
    QCOMPARE(playbacks(), size_t{0});
    window->ringTick();
    QTRY_COMPARE(playbacks(), size_t{1});
    QTest::mouseClick(window->functionButton(1), Qt::LeftButton);  // REJECT ends the burst
    QTRY_VERIFY(recording->playbacks().back().aborted || recording->playbacks().back().drained);
    const auto burst = recording->playbacks().back();
    // 20 pairs of 60 ms would be 1.2 s; stopped early, it is shorter.
    QVERIFY(burst.samples.size() < size_t(burst.format.rate * burst.format.channels * 12 / 10));
}

void AlertTest::noRingShowsTheCallSilently() {
    // With this OTHERS value, a ring pass plays nothing, yet the call still shows and can be
    // answered.
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("OTHERS"), 128);
    startWindow();
    ringFromServer();
    QTRY_VERIFY(window->ringTimerRunning());
    window->ringTick();
    QTest::qWait(200);
    QCOMPARE(playbacks(), size_t{0});
    // The name in quotes above the number in angle brackets.
    QCOMPARE(window->displayLabel()->text(), QStringLiteral("\"Ann\"\n<555>"));
    QTest::mouseClick(window->functionButton(0), Qt::LeftButton);
    QTRY_COMPARE(server->count("answer alice"), 1);
}

void AlertTest::withoutASoundfontTheRingIsTonesAndSaysWhyOnce() {
    // An empty path means no sound font, so the ring falls back to tones.
    startWindow(QString());
    // Said at start, before a call could be missed.
    const QString why = window->statusBar()->text();
    QVERIFY2(why.startsWith(QStringLiteral("No General MIDI sound font")), qPrintable(why));
    // The message names the sound font path the program looked for.
    QVERIFY(why.contains(QStringLiteral("/usr/share/sounds/sf2/FluidR3_GM.sf2")));
    QVERIFY(why.endsWith(QStringLiteral("calls ring with tones instead.")));
    ringFromServer();
    // At once, on the first pass, as the melody would: the tone pairs.
    QTRY_COMPARE(playbacks(), size_t{1});
    // The first ring pass plays at kToneRate, not at the melody's rate.
    QCOMPARE(recording->playbacks().front().format.rate, pelora::sound::kToneRate);
    QTRY_VERIFY(window->ringTimerRunning());
    window->ringTick();
    QTRY_COMPARE(playbacks(), size_t{2});
    QTest::mouseClick(window->functionButton(1), Qt::LeftButton);  // REJECT
    QTRY_VERIFY(window->phone().state().ActiveCallCount == 0);
    // A second call rings with tones again, which adds a third playback.
    ringFromServer();
    QTRY_COMPARE(playbacks(), size_t{3});
    // Told once: one record in the log for three rings.
    const QByteArray log = pelora::test::readBytes(dir->file(QStringLiteral("pelora.log")));
    QCOMPARE(log.count("No General MIDI sound font"), qsizetype{1});
}

void AlertTest::volumeStepsStopAtTheLimits() {
    startWindow();
    // No mixer here: the software volume starts at the top.
    window->volumeDown();
    // One step is 15 levels, so a single step down from 255 gives 240.
    QCOMPARE(window->statusBar()->text(), QStringLiteral("Volume level [0-255] = 240"));
    window->volumeUp();
    QCOMPARE(window->statusBar()->text(), QStringLiteral("Volume level [0-255] = 255"));
    QVERIFY(window->volumeUpButton()->isEnabled());
    window->volumeUp();  // at the top: the long tone, and "+" gives up
    QCOMPARE(window->statusBar()->text(), QStringLiteral("Volume level [0-255] = 255"));
    QVERIFY(!window->volumeUpButton()->isEnabled());
    window->volumeDown();
    QVERIFY(window->volumeUpButton()->isEnabled());
    QCOMPARE(window->statusBar()->text(), QStringLiteral("Volume level [0-255] = 240"));
    // From 240, 16 steps of 15 reach 0; the 17th shows the bottom holds at 0.
    for (int i = 0; i < 17; ++i) {
        window->volumeDown();
    }
    QCOMPARE(window->statusBar()->text(), QStringLiteral("Volume level [0-255] = 0"));
    QVERIFY(!window->volumeDownButton()->isEnabled());
}

void AlertTest::metersLightTheirSegments() {
    // VUMETER 1 turns the level meters on.
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("VUMETER"), 1);
    startWindow();
    QTest::keyClicks(window.get(), QStringLiteral("600"));
    QTest::keyClick(window.get(), Qt::Key_Return);
    // The call to 600 must be answered before any levels are drawn.
    QTRY_COMPARE(window->statusBar()->text(), QStringLiteral("Call answered"));
    // The echo's levels arrive from the engine and are drawn.
    QTRY_VERIFY(window->levelMeter(1)->lit() >= 1);
    // After mute, meter 0 settles at exactly one lit segment.
    QTest::mouseClick(window->muteButton(), Qt::LeftButton);
    QTRY_COMPARE(window->levelMeter(0)->lit(), 1);
}

QTEST_MAIN(AlertTest)
#include "alert_test.moc"
