/*
 * Checks EventLoop::tick, which serves the hand-off requests raised in AppState, turns engine
 * texts into status-line text, tooltips and log lines, appends finished calls to the call list and
 * passes UI work to LoopActions. FakeActions records each action as a string, so tests can compare
 * the order of the calls. The fixture fixes the loop's clock, so every log line carries the same
 * timestamp. Each test sets state or raises flags, runs tick, then reads status(), AppState, the
 * pending log and the files in the temporary directory.
 */
#include "core/eventloop.h"

#include <gtest/gtest.h>

#include "support/tempdir.h"

namespace pelora::core {
namespace {

// Appends each action's name and arguments to done in call order; RunDtmfEvents also returns one
// command line, which the loop then shows on the status line.
struct FakeActions : LoopActions {
    void SetFunctionButtons(int state) override { done << QStringLiteral("buttons %1").arg(state); }
    void DrawLevelMeters(int in, int out) override {
        done << QStringLiteral("levels %1 %2").arg(in).arg(out);
    }
    void ShowDisplay() override { done << QStringLiteral("display"); }
    void RingAlert() override { done << QStringLiteral("ring"); }
    void StopRinging() override { done << QStringLiteral("stop ring"); }
    void ShowCallCodec() override { done << QStringLiteral("codec"); }
    void RegistrationPass() override { done << QStringLiteral("register"); }
    void DialServer() override { done << QStringLiteral("dial"); }
    void UpdateMessageSummary() override { done << QStringLiteral("summary"); }
    QStringList RunDtmfEvents(const QString& dtmf) override {
        done << QStringLiteral("rules ") + dtmf;
        return {QStringLiteral("Sending command: A1 ON")};
    }
    QStringList done;
};

class EventLoopTest : public ::testing::Test {
protected:
    // The call list and status log live in a fresh temporary directory; the list is loaded before
    // any tick writes it, and now is fixed so timestamps read 14:05:09.
    EventLoopTest() : calls(dir.file("pelora.cl")), log(dir.file("pelora.log")) {
        calls.load();
        loop.now = [] { return QDateTime(QDate(2005, 3, 3), QTime(14, 5, 9)); };
    }

    // Delivers one engine text as the hand-off does: store it in LastText, raise TextPending, run
    // a single tick, which replaces LastText with the logged form.
    void text(const QString& t) {
        state.LastText = t;
        state.requests.TextPending.raise();
        loop.tick();
    }

    test::TempDir dir;
    AppState state;
    FakeActions actions;
    desktop::Localization texts;
    storage::CallList calls;
    storage::StatusLog log;
    // Declared last because it holds references to the members above, which must already be
    // constructed.
    EventLoop loop{state, actions, texts, calls, log};
};

// Raised in a scrambled order, the requests are still served as function state, startup, ring,
// stop ring, codec, display, dial; each is cleared, so the second tick does nothing. Ringing stays
// true because FakeActions' StopRinging changes no state.
TEST_F(EventLoopTest, RequestsAreServedInTheirFixedOrderAndCleared) {
    HandOffRequests& r = state.requests;
    r.DialRequest.raise();
    r.DisplayRequest.raise();
    r.StopRingRequest.raise();
    r.CodecRequest.raise();
    r.RingRequest.raise();
    r.StartupRequest.raise();
    r.RequestedFunctionState = 3;
    r.FunctionStateRequest.raise();
    loop.tick();
    EXPECT_EQ(actions.done, (QStringList{"buttons 3", "register", "ring", "stop ring", "codec",
                                         "display", "dial"}));
    EXPECT_TRUE(state.Ringing);
    actions.done.clear();
    loop.tick();
    EXPECT_TRUE(actions.done.isEmpty());
}

TEST_F(EventLoopTest, EngineMessageNumbersShowTheirTextOthersNothing) {
    text("107");
    EXPECT_EQ(loop.status().text, "Call disconnected by remote");
    EXPECT_EQ(loop.status().tooltip, "Call disconnected by remote");
    // LastText becomes the timestamped log form, and the pending log holds the same line with a
    // leading CRLF.
    EXPECT_EQ(state.LastText, "(14:05:09):   -> RIZEZERUR: ->Call disconnected by remote");
    EXPECT_EQ(log.pending(), "\r\n(14:05:09):   -> RIZEZERUR: ->Call disconnected by remote");
    // Only an exact known number maps to a text: a longer number, letters, "000" and ordinary
    // engine lines leave the status empty.
    for (const char* shown : {"1070", "abc", "000", "RegReplyOk from host: pbx(60)\n"}) {
        loop.status().text.clear();
        text(shown);
        EXPECT_EQ(loop.status().text, "") << shown;
    }
    texts.setLanguageIndex(3);  // German
    // The text comes from the current language, so German gives the translation, not the English
    // wording.
    text("110");
    EXPECT_EQ(loop.status().text, texts.LoadText(Text::CallAnswered));
    EXPECT_NE(loop.status().text, "Call answered");
}

// An engine newer than the program's texts may send a number the table
// lacks: the status line shows that number rather than going blank.
TEST_F(EventLoopTest, AnEngineMessageWithoutATextShowsItsNumber) {
    for (const char* number : {"100", "999"}) {
        // Guards the premise that the text table has no entry for either number.
        ASSERT_FALSE(TextOfId(QString::fromLatin1(number).toInt()).has_value());
        text(number);
        EXPECT_EQ(loop.status().text, number);
        EXPECT_TRUE(state.LastText.endsWith(QStringLiteral("->") + number)) << number;
    }
}

// The far end's reason, sent right after the engine's message, shows in its
// place: its own text, else what its code means; a normal hang-up keeps
// the message.
TEST_F(EventLoopTest, FarEndsReasonReplacesTheMessage) {
    // After 107 or 108, "Cause N text" replaces the message. Non-blank text wins, trimmed, with
    // CR, LF, tab and other controls dropped. Without text, a known code gives its meaning. For
    // 107, codes 16, 31 and 0 keep the message even with text, while 108 with code 0 shows the
    // text. An unknown code or a line that is not "Cause", a number and a space keeps the message.
    const struct {
        const char* message;
        const char16_t* cause;
        const char16_t* shown;
    } cases[] = {
        {"108", u"Cause 1 No such context/extension", u"No such context/extension"},
        {"108", u"Cause 21 ", u"Call rejected"},
        {"108", u"Cause 34 ", u"No circuit available"},
        {"108", u"Cause 0 Go away", u"Go away"},
        {"108", u"Cause 99 ", u"Call rejected by remote"},  // a code of no known meaning
        {"107", u"Cause 17 ", u"User busy"},
        {"107", u"Cause 19 ", u"No answer"},
        {"107", u"Cause 16 Normal clearing", u"Call disconnected by remote"},
        {"107", u"Cause 31 ", u"Call disconnected by remote"},
        {"107", u"Cause 0 Dumped Call", u"Call disconnected by remote"},
        // The far end writes the text: one line of it, no controls.
        {"108", u"Cause 21 Line\r\n[END]\tgone\x01", u"Line[END]gone"},
        {"108", u"Cause 21     ", u"Call rejected"},
        // Not a cause: shown as nothing, the message stays.
        {"108", u"Cause x y", u"Call rejected by remote"},
        {"108", u"Cause 21", u"Call rejected by remote"},
        {"108", u"Causes 21 x", u"Call rejected by remote"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.cause).toStdString());
        text(c.message);
        text(QString::fromUtf16(c.cause));
        EXPECT_EQ(loop.status().text, QString::fromUtf16(c.shown));
        EXPECT_EQ(loop.status().tooltip, QString::fromUtf16(c.shown));
    }
    // Two hundred characters of reason are cut to eighty, and the log records the cut text, not
    // the original.
    const QString longText = QStringLiteral("Cause 21 ") + QString(200, QLatin1Char('x'));
    text("108");
    text(longText);
    EXPECT_EQ(loop.status().text, QString(80, QLatin1Char('x')));
    // The log says what the status line showed.
    EXPECT_TRUE(log.pending().endsWith(QStringLiteral("->") + QString(80, QLatin1Char('x'))));
    texts.setLanguageIndex(3);  // German
    text("108");
    text("Cause 17 ");
    EXPECT_EQ(loop.status().text, texts.LoadText(Text::UserBusy));
    EXPECT_EQ(loop.status().text, "Teilnehmer besetzt");
}

// "DTMF53" carries character code 53, '5', and "DTMF35" code 35, '#'. A digit shows only while the
// current appearance is an answered incoming call. With monitoredEvents set, the digit goes to
// RunDtmfEvents as "dtmf#", and the returned command replaces the status text.
TEST_F(EventLoopTest, DtmfShowsOnlyDuringAnAnsweredIncomingCall) {
    state.CurrentAppearance = 1;
    state.CallAppearances[1].CallKind = call_kind::kOutgoingAnswered;
    text("DTMF53");
    EXPECT_EQ(loop.status().text, "");
    state.CallAppearances[1].CallKind = call_kind::kIncomingAnswered;
    text("DTMF53");
    EXPECT_EQ(loop.status().text, "DTMF: '5'");
    EXPECT_EQ(state.LastText, "dtmf5");
    loop.monitoredEvents = true;
    text("DTMF35");
    EXPECT_EQ(actions.done.last(), "rules dtmf#");
    EXPECT_EQ(loop.status().text, "Sending command: A1 ON");
}

// In debug mode the raw text collected into the log and its timestamped form are written to
// pelora.log during the tick, and debugWritten is set.
TEST_F(EventLoopTest, DebugModeWritesEachTextToTheLog) {
    state.DebugMode = true;
    log.collect("110");
    text("110");
    EXPECT_TRUE(loop.status().debugWritten);
    const QString written = QString::fromUtf8(test::readBytes(dir.file("pelora.log")));
    EXPECT_TRUE(written.contains(":  110\r\n(14:05:09):   -> RIZEZERUR: ->Call answered\r\n"))
        << written.toStdString();
}

// Each queued call is written with its own kind, not the current appearance's. A missed one raises
// MissedCount, sets IndicatorMask to 512 and updates the tooltip. The file is rewritten with the
// [CALLS] header and the [END] marker.
TEST_F(EventLoopTest, FinishedCallsGoToTheCallListAndMissedOnesAreCounted) {
    const QString missed = "\"Ann\"<200>,03-Mar-2005,09:00:00,00:00:20,3,2\r\n";
    const QString answered = "\"Bea\"<300>,03-Mar-2005,09:00:05,00:00:15,1,2\r\n";
    // Two calls that ended before the loop ran: both lines, each counted by
    // its own kind, whatever the current appearance says.
    state.CurrentAppearance = 1;
    state.CallAppearances[1].CallKind = call_kind::kIncomingAnswered;
    state.requests.CallLogRequests = {{missed, call_kind::kMissed},
                                      {answered, call_kind::kIncomingAnswered}};
    loop.tick();
    EXPECT_TRUE(state.requests.CallLogRequests.empty());
    EXPECT_EQ(state.MissedCount, 1);
    EXPECT_EQ(state.IndicatorMask, 512);
    EXPECT_EQ(loop.status().missedTooltip, "You have 1 Missed Call(s)");
    EXPECT_EQ(test::readBytes(dir.file("pelora.cl")),
              ("[CALLS]\r\n" + missed + answered + "[END]\r\n").toUtf8());

    // A call list cut before its end marker: counted once, and recorded
    // with the marker back.
    test::writeBytes(dir.file("pelora.cl"), "[CALLS]\r\n");
    calls.load();
    state.requests.CallLogRequests = {{missed, call_kind::kMissed}};
    loop.tick();
    EXPECT_EQ(state.MissedCount, 2);
    EXPECT_EQ(test::readBytes(dir.file("pelora.cl")),
              ("[CALLS]\r\n" + missed + "[END]\r\n").toUtf8());

    // A call that never got a kind leaves no line.
    state.requests.CallLogRequests = {{missed, call_kind::kNone}};
    loop.tick();
    EXPECT_EQ(state.MissedCount, 2);
}

// Levels are drawn only with meters on and a call active; the first tick draws nothing, and the
// second draws them without LevelsPending being raised again.
TEST_F(EventLoopTest, LevelsOnlyWithMetersOnDuringACall) {
    state.InputLevel = -10;
    state.OutputLevel = -20;
    state.requests.LevelsPending.raise();
    loop.tick();
    EXPECT_TRUE(actions.done.isEmpty());
    state.LevelMetersOn = true;
    state.ActiveCallCount = 1;
    loop.tick();
    EXPECT_EQ(actions.done, QStringList{"levels -10 -20"});
}

}  // namespace
}  // namespace pelora::core
