/*
 * Checks Keypad, which turns keyboard keys, keypad buttons, function buttons and timer ticks into
 * KeypadActions calls and updates the display text, the function panel and AppState.
 * RenderDisplay, NumberOf and KeyMap parsing are also checked on their own. FakeActions logs each
 * action as a string and writes back state as the face would: CurrentAppearance on SelectCall,
 * DisplayLabel on ShowDisplay. The fixture makes server 1, alias Home, the default, loads the
 * default key map, prefers GSM and starts idle. DeleteTick is the timer behind both held delete
 * and the dial watchdog.
 */
#include "core/keypad.h"

#include <gtest/gtest.h>

#include "storage/settings.h"
#include "tavox.h"

namespace pelora::core {
namespace {

// Logs each action to done and counts beeps; StopRinging and PanelChanged record nothing.
struct FakeActions : KeypadActions {
    explicit FakeActions(AppState& s) : state(s) {}
    void SendDtmf(char digit) override { done << QStringLiteral("dtmf ") + QLatin1Char(digit); }
    void StartDtmf(char digit) override { done << QStringLiteral("down ") + QLatin1Char(digit); }
    void StopDtmf(char digit) override { done << QStringLiteral("up ") + QLatin1Char(digit); }
    void ToggleHold() override { done << QStringLiteral("hold"); }
    void PlaceCall() override {
        done << QStringLiteral("call %1 on %2").arg(state.DialNumber).arg(state.SelectedServer);
    }
    void HangUpCall() override { done << QStringLiteral("hangup"); }
    // Call indexes are zero-based while appearances count from 1, so index 0 selects appearance 1.
    void SelectCall(int n) override {
        done << QStringLiteral("select %1").arg(n);
        state.CurrentAppearance = static_cast<int16_t>(n + 1);
    }
    void AnswerCall(int n) override { done << QStringLiteral("answer %1").arg(n); }
    void RejectCall(int n) override { done << QStringLiteral("reject %1").arg(n); }
    void TransferCall(int n, const QString& to) override {
        done << QStringLiteral("transfer %1 to %2").arg(n).arg(to);
    }
    void StopRinging() override {}
    void KeyBeep() override { ++beeps; }
    // During a call the face adds the call's duration below the text.
    void ShowDisplay() override {
        state.window.DisplayLabel =
            RenderDisplay(state.DisplayText, state.ActiveCallCount != 0 ? "00:00:26" : "");
    }
    void OpenRegistration() override { done << QStringLiteral("registration dialog"); }
    void PanelChanged() override {}
    void Key(WindowKey key) override {
        done << QStringLiteral("key %1").arg(static_cast<int>(key));
    }
    void ToggleOption(int bit) override { done << QStringLiteral("option %1").arg(bit); }
    // One phonebook entry pairs number 200 with the name Ann; dialing 200 looks it up here.
    QString PhonebookText() const override {
        return QStringLiteral("[PHONEBOOK]\r\n1,200,Ann,1\r\n[END]\r\n");
    }
    AppState& state;
    QStringList done;
    int beeps = 0;
};

class KeypadTest : public ::testing::Test {
protected:
    // Server 1 becomes the default, and GSM is the preferred format that the codec label compares
    // against.
    KeypadTest() {
        state.ServerTable[1].Alias = QStringLiteral("Home");
        state.DefaultServer = 1;
        keypad.setKeyMap(KeyMap::Parse(storage::defaults::kKeyMap));
        keypad.setPreferredFormat(TAVOX_FORMAT_GSM);
        keypad.SetFunctionButtons(function_state::kIdle);
    }
    // Each character goes to KeyDownHandler as its code; "\r" acts as Enter and " " as the space
    // key.
    void type(const QString& keys) {
        for (const QChar c : keys) {
            keypad.KeyDownHandler(c.unicode());
        }
    }
    QString display() const { return state.DisplayText; }
    // Puts one active call with Ann on appearance 1, then sets the panel for the given function
    // state.
    void startCall(int16_t functionState) {
        state.ActiveCallCount = 1;
        state.CurrentAppearance = 1;
        state.CallAppearances[1].Active = 1;
        state.CallAppearances[1].RemoteText = QStringLiteral("\"Ann\"<200>");
        keypad.SetFunctionButtons(functionState);
    }

    AppState state;
    StatusModel status;
    desktop::Localization texts;
    FakeActions actions{state};
    Keypad keypad{state, actions, status, texts};
};

// A "name"<number> text splits onto two CRLF-separated lines, with any extra text on a third;
// other texts stay as they are.
TEST(DisplayTest, RenderDisplay) {
    const struct {
        const char* text;
        const char* extra;
        const char* shown;
    } cases[] = {
        {"123", "", "123"},
        {"M--", "", "M--"},
        {"\"Ann\"<200>", "", "\"Ann\"\r\n<200>"},
        {"\"Ann\"<200>", "01:02:05", "\"Ann\"\r\n<200>\r\n01:02:05"},
        {"Transfer to:", "", "Transfer to:"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RenderDisplay(QString::fromUtf8(c.text), QString::fromUtf8(c.extra)),
                  QString::fromUtf8(c.shown))
            << c.text;
    }
}

// Gives the text inside the angle brackets, the whole text when there are none, and an empty
// string for an unclosed "<".
TEST(DisplayTest, NumberOf) {
    EXPECT_EQ(NumberOf(QStringLiteral("\"Ann\"<200>")), "200");
    EXPECT_EQ(NumberOf(QStringLiteral("555")), "555");
    EXPECT_EQ(NumberOf(QStringLiteral("<")), "");
}

// Entries read "NAME|key|code" with decimal codes. Redial and Answer share 32, the space key, in
// the default map.
TEST(KeyMapTest, DefaultMapAndUpperCaseCodes) {
    const KeyMap map = KeyMap::Parse(storage::defaults::kKeyMap);
    EXPECT_EQ(map.code(KeyFunction::Digit1), 49);
    EXPECT_EQ(map.code(KeyFunction::Hash), 35);
    EXPECT_EQ(map.code(KeyFunction::Delete), 8);
    EXPECT_EQ(map.code(KeyFunction::Redial), 32);
    EXPECT_EQ(map.code(KeyFunction::Answer), 32);
    EXPECT_EQ(map.code(KeyFunction::MonitorOption), 121);
    // "T" stored as 084 is read as "t"; a damaged code counts as no key.
    const KeyMap edited =
        KeyMap::Parse(QStringLiteral("1|1|049,2|2|0x0,") + QStringLiteral("x|x|000,").repeated(10) +
                      QStringLiteral("TRANSFER|T|084,"));
    EXPECT_EQ(edited.code(KeyFunction::Digit1), 49);
    EXPECT_EQ(edited.code(2), 0);
    EXPECT_EQ(edited.code(KeyFunction::Transfer), 116);
    EXPECT_EQ(edited.code(KeyFunction::Delete), 0);
}

// Each digit shows and beeps, and the panel offers DIAL and DELETE. The held DELETE button removes
// one character at once; ticks one to three do nothing, and the fourth clears the rest and returns
// to idle with both buttons off.
TEST_F(KeypadTest, TypingShowsTheNumberWithDialAndDelete) {
    type(QStringLiteral("123"));
    EXPECT_EQ(display(), "123");
    EXPECT_EQ(keypad.panel().left, Text::DialKey);
    EXPECT_EQ(keypad.panel().right, Text::DeleteKey);
    EXPECT_EQ(actions.beeps, 3);
    keypad.FunctionButton(1);  // DELETE with the mouse, held
    EXPECT_EQ(display(), "12");
    for (int tick = 0; tick < 3; ++tick) {
        keypad.DeleteTick();
        EXPECT_EQ(display(), "12") << tick;
    }
    keypad.DeleteTick();  // the fourth tick with the button still down
    EXPECT_EQ(display(), "");
    EXPECT_EQ(keypad.panel().state, function_state::kIdle);
    EXPECT_FALSE(keypad.panel().leftEnabled || keypad.panel().rightEnabled);
}

// Backspace removes one character per press and starts no held delete, so ticks change nothing;
// pressed on an empty display it returns the panel to idle.
TEST_F(KeypadTest, BackspaceNeverEmptiesTheDisplayByItself) {
    type(QStringLiteral("123"));
    keypad.KeyDownHandler(8);
    EXPECT_EQ(display(), "12");
    for (int tick = 0; tick < 6; ++tick) {
        keypad.DeleteTick();
    }
    EXPECT_EQ(display(), "12");
    keypad.KeyDownHandler(8);
    keypad.KeyDownHandler(8);
    EXPECT_EQ(display(), "");
    keypad.KeyDownHandler(8);  // on an empty display: back to idle
    EXPECT_EQ(keypad.panel().state, function_state::kIdle);
}

// In the typed-number state a full party text is cleared by one DELETE, not one character at a
// time.
TEST_F(KeypadTest, DeleteEmptiesAPreparedPartyTextInOnePress) {
    state.DisplayText = QStringLiteral("\"Ann\"<200>");
    keypad.SetFunctionButtons(function_state::kNumberTyped);
    keypad.FunctionButton(1);
    EXPECT_EQ(display(), "");
    EXPECT_EQ(keypad.panel().state, function_state::kIdle);
}

// Enter names the number from the phonebook, calls DialNumber on the default server and disables
// both buttons, so a second Enter places no second call.
TEST_F(KeypadTest, DialNamesTheNumberFromThePhonebookAndCallsTheDefaultServer) {
    state.window.ServerLights[1] = ServerLight::Registered;
    type(QStringLiteral("200\r"));
    EXPECT_EQ(display(), "\"Ann\"<200>");
    EXPECT_EQ(actions.done.last(), "call 200 on 1");
    EXPECT_EQ(status.text, "Dialing ...");
    EXPECT_EQ(state.LastAction, last_action::kDial);
    EXPECT_FALSE(keypad.panel().leftEnabled || keypad.panel().rightEnabled);
    type(QStringLiteral("\r"));  // disabled until the engine answers: no second call
    EXPECT_EQ(actions.done.count(QStringLiteral("call 200 on 1")), 1);
}

TEST_F(KeypadTest, DialWithNoServerOpensTheRegistrationDialog) {
    // With no server enabled, Enter opens registration instead of calling.
    keypad.setAnyServerEnabled([] { return false; });
    type(QStringLiteral("5\r"));
    EXPECT_EQ(actions.done, QStringList{"registration dialog"});
}

// The watchdog fires on the ninth tick after dialing, the four and a half seconds of the test's
// name. It hangs up, reports that the server could not be reached and records a hang-up as the
// last action.
TEST_F(KeypadTest, DialWatchdogHangsUpAfterFourAndAHalfSeconds) {
    type(QStringLiteral("999\r"));
    for (int tick = 0; tick < 8; ++tick) {
        keypad.DeleteTick();
    }
    EXPECT_FALSE(actions.done.contains("hangup"));
    keypad.DeleteTick();
    EXPECT_TRUE(actions.done.contains("hangup"));
    EXPECT_EQ(status.text, "The server could not be contacted");
    EXPECT_EQ(state.LastAction, last_action::kHangUp);
}

// Any new function state stops the watchdog, so no count of later ticks hangs up and all counters
// are idle.
TEST_F(KeypadTest, DialWatchdogStandsDownWhenTheEngineAnswers) {
    type(QStringLiteral("999\r"));
    keypad.DeleteTick();
    keypad.SetFunctionButtons(function_state::kOneCall);  // far end rings
    for (int tick = 0; tick < 12; ++tick) {
        keypad.DeleteTick();
    }
    EXPECT_FALSE(actions.done.contains("hangup"));
    EXPECT_TRUE(keypad.countersIdle());
}

// During a call digits go out as DTMF and the display stays. "t" enters transfer mode and disables
// server selection; digits build the target, "#" starts it over, and a second "t" transfers call 0
// to that target and stores it in DialNumber.
TEST_F(KeypadTest, DuringACallKeysSendDtmfAndTransferBuildsTheTarget) {
    startCall(function_state::kOneCall);
    state.DisplayText = QStringLiteral("\"Ann\"<200>");
    actions.ShowDisplay();
    type(QStringLiteral("5#"));
    EXPECT_EQ(actions.done, (QStringList{"dtmf 5", "dtmf #"}));
    EXPECT_EQ(display(), "\"Ann\"<200>");

    type(QStringLiteral("t"));
    EXPECT_EQ(display(), "Transfer to:");
    EXPECT_FALSE(keypad.panel().serversEnabled);
    type(QStringLiteral("12"));
    EXPECT_EQ(display(), "12");
    type(QStringLiteral("#34"));  // "#" starts the target again
    EXPECT_EQ(display(), "34");
    type(QStringLiteral("t"));
    EXPECT_EQ(actions.done.last(), "transfer 0 to 34");
    EXPECT_EQ(state.DialNumber, "34");
    EXPECT_TRUE(keypad.panel().serversEnabled);
    EXPECT_FALSE(keypad.transferMode());

    // TRANSFER twice without a target transfers nothing.
    actions.done.clear();
    // With an empty target the second "t" only leaves transfer mode, keeping the old DialNumber.
    type(QStringLiteral("tt"));
    EXPECT_TRUE(actions.done.isEmpty());
    EXPECT_FALSE(keypad.transferMode());
    EXPECT_EQ(state.DialNumber, "34");
}

// A key down starts a held digit and the next release stops it. A second key down first stops the
// held one, and a release with nothing held does nothing. Each key down beeps once: four here.
TEST_F(KeypadTest, HeldKeysSendDigitsThatLastUntilReleased) {
    startCall(function_state::kOneCall);
    // The mouse on key 5, then the keyboard's "#": each digit begins when
    // its key goes down and ends when it comes up.
    keypad.KeypadKeyDown(5);
    EXPECT_TRUE(keypad.dtmfHeld());
    keypad.KeyReleased();
    keypad.KeyboardKeyDown('#');
    keypad.KeyReleased();
    EXPECT_FALSE(keypad.dtmfHeld());
    // A second key down before the first comes up ends the first.
    keypad.KeyboardKeyDown('1');
    keypad.KeyboardKeyDown('2');
    keypad.KeyReleased();
    keypad.KeyReleased();  // nothing left to end
    EXPECT_EQ(actions.done, (QStringList{"down 5", "up 5", "down #", "up #", "down 1", "up 1",
                                         "down 2", "up 2"}));
    EXPECT_EQ(actions.beeps, 4);

    // Keys whose release is not known still send one press.
    actions.done.clear();
    // KeypadKey has no release, so it sends a single full digit.
    keypad.KeypadKey(7);
    keypad.KeyReleased();
    EXPECT_EQ(actions.done, QStringList{"dtmf 7"});

    // Without a call a held key dials as before.
    actions.done.clear();
    state.ActiveCallCount = 0;
    keypad.KeypadKeyDown(3);
    keypad.KeyReleased();
    EXPECT_TRUE(actions.done.isEmpty());
    EXPECT_FALSE(keypad.dtmfHeld());
}

TEST_F(KeypadTest, HoldKeyActsOnlyInACallAndWhenTheMapLeavesItFree) {
    // Hold works only during a call and takes "h" in either case. When the map binds "h" to Mute,
    // the map's function runs instead.
    type(QStringLiteral("h"));
    EXPECT_TRUE(actions.done.isEmpty());
    startCall(function_state::kOneCall);
    type(QStringLiteral("hH"));
    EXPECT_EQ(actions.done, (QStringList{"hold", "hold"}));
    // A map that gives "h" to a function leaves it that function alone.
    actions.done.clear();
    QString map = storage::defaults::kKeyMap;
    map.replace(QStringLiteral("MUTE|s|115"), QStringLiteral("MUTE|h|104"));
    keypad.setKeyMap(KeyMap::Parse(map));
    type(QStringLiteral("h"));
    EXPECT_EQ(actions.done,
              QStringList{QStringLiteral("key %1").arg(static_cast<int>(WindowKey::Mute))});
}

// Transfer mode belongs to the call it was started on: it ends with that
// call, not with the other one.
TEST_F(KeypadTest, TransferModeEndsWithItsCall) {
    // Transfer mode started on appearance 1 ends when that call ends, or when both do, and server
    // selection returns. It stays when appearance 2 ends.
    const struct {
        int ending;             // the appearance whose call ends
        int16_t functionState;  // what the call-state handling asks for then
        bool stays;
    } cases[] = {
        {1, function_state::kOneCall, false},  // the other call is left
        {2, function_state::kOneCall, true},
        {1, function_state::kRedial, false},  // no call is left
    };
    for (const auto& c : cases) {
        startCall(function_state::kTwoCalls);
        state.CallAppearances[2].Active = 1;
        state.ActiveCallCount = 2;
        type(QStringLiteral("t"));
        ASSERT_TRUE(keypad.transferMode());
        state.CallAppearances[c.ending].clear();
        if (c.functionState == function_state::kRedial) {
            // For the no-call case the other appearance (3 - 1 = 2) is cleared as well.
            state.CallAppearances[3 - c.ending].clear();
        }
        state.updateActiveCallCount();
        keypad.SetFunctionButtons(c.functionState);
        EXPECT_EQ(keypad.transferMode(), c.stays) << c.ending;
        EXPECT_EQ(keypad.panel().serversEnabled, !c.stays) << c.ending;
        // Returns the keypad to its starting state before the next case.
        keypad.reset();
    }
}

// Space on a ringing call selects call 0 and answers it. After the call, in the redial state,
// space calls DialNumber again on SelectedServer, shows DialName with the number and starts the
// watchdog.
TEST_F(KeypadTest, SpaceAnswersARingingCallAndRedialsOnceAfterACall) {
    startCall(function_state::kRinging);
    type(QStringLiteral(" "));
    EXPECT_EQ(actions.done, (QStringList{"select 0", "answer 0"}));
    EXPECT_EQ(state.LastAction, last_action::kAnswer);

    actions.done.clear();
    state.ActiveCallCount = 0;
    state.DialNumber = QStringLiteral("200");
    keypad.DialName = QStringLiteral("Ann");
    keypad.SetFunctionButtons(function_state::kRedial);
    type(QStringLiteral(" "));
    EXPECT_EQ(actions.done, QStringList{"call 200 on 0"});
    EXPECT_EQ(display(), "\"Ann\"<200>");
    EXPECT_EQ(state.LastAction, last_action::kRedial);
    EXPECT_FALSE(keypad.countersIdle());  // the watchdog runs for the redial
}

// SELECT switches to the other call and shows its party. HANGUP on two calls hangs up, then
// selects call 0, the one left; mid(1) skips the earlier select.
TEST_F(KeypadTest, HangUpAndSelectSwitchToTheOtherCall) {
    startCall(function_state::kTwoCalls);
    state.ActiveCallCount = 2;
    state.CallAppearances[2].Active = 1;
    state.CallAppearances[2].RemoteText = QStringLiteral("\"Bob\"<300>");
    keypad.FunctionButton(0);  // SELECT
    EXPECT_EQ(actions.done, QStringList{"select 1"});
    EXPECT_EQ(display(), "\"Bob\"<300>");
    EXPECT_EQ(state.LastAction, last_action::kSelect);
    keypad.SetFunctionButtons(function_state::kTwoCalls);
    keypad.FunctionButton(1);  // HANGUP, then back to the first call
    EXPECT_EQ(actions.done.mid(1), (QStringList{"hangup", "select 0"}));
    EXPECT_EQ(display(), "\"Ann\"<200>");
    EXPECT_EQ(state.LastAction, last_action::kSelect);
}

// The label names the codec of the call the face is about, flashing while
// that is not the preferred one; a call that ended leaves nothing behind.
TEST_F(KeypadTest, CodecLabelFollowsTheCurrentCall) {
    // The label follows the current appearance's format; the kCodecDiffers bit is set while that
    // format is not the preferred GSM.
    startCall(function_state::kOneCall);
    state.CallAppearances[1].Format = TAVOX_FORMAT_GSM;
    state.ActiveCallCount = 2;
    state.CallAppearances[2].Active = 1;
    state.CallAppearances[2].Format = TAVOX_FORMAT_SPEEX;
    const struct {
        int16_t current;
        int16_t functionState;
        const char* label;
        bool flashing;
    } steps[] = {
        {2, function_state::kTwoCalls, "Speex", true},  // the second call answered
        {1, function_state::kTwoCalls, "GSM", false},   // SELECT
        {2, function_state::kTwoCalls, "Speex", true},  // SELECT again
    };
    for (const auto& step : steps) {
        state.CurrentAppearance = step.current;
        keypad.SetFunctionButtons(step.functionState);
        EXPECT_EQ(keypad.panel().codecLabel, step.label) << step.current;
        EXPECT_EQ((state.IndicatorMask & (1 << indicator::kCodecDiffers)) != 0, step.flashing)
            << step.current;
    }
    // The Speex call ends: the GSM call is left.
    state.CallAppearances[2].clear();
    state.ActiveCallCount = 1;
    state.CurrentAppearance = 1;
    keypad.SetFunctionButtons(function_state::kOneCall);
    EXPECT_EQ(keypad.panel().codecLabel, "GSM");
    EXPECT_EQ(state.IndicatorMask & (1 << indicator::kCodecDiffers), 0);
}

TEST_F(KeypadTest, OneKeyRunsEveryEntryItIsBoundTo) {
    // "a" twice in the map: both options flip.
    QString map = storage::defaults::kKeyMap;
    // Rebinding BTEna to "a" gives the key two entries, and one upper-case "A" runs both options
    // in map order.
    map.replace(QStringLiteral("BTEna|b|098"), QStringLiteral("BTEna|a|097"));
    keypad.setKeyMap(KeyMap::Parse(map));
    type(QStringLiteral("A"));
    EXPECT_EQ(actions.done, (QStringList{"option 1", "option 2"}));
}

// Ringing sets AlertCheckPending and keeps the indicator mask. One call clears the pending check,
// shows TRANSFER and enables MUTE. Redial clears the whole mask, the label reads GSM, and MUTE
// stays enabled.
TEST_F(KeypadTest, FunctionStatesSetTheAlertChecksAndTheCodecLabel) {
    state.IndicatorMask = 1 << indicator::kCodecDiffers;
    keypad.SetFunctionButtons(function_state::kRinging);
    EXPECT_TRUE(state.AlertCheckPending);
    EXPECT_NE(state.IndicatorMask, 0);
    keypad.SetFunctionButtons(function_state::kOneCall);
    EXPECT_FALSE(state.AlertCheckPending);
    EXPECT_TRUE(keypad.panel().transferVisible && keypad.panel().muteEnabled);
    keypad.SetFunctionButtons(function_state::kRedial);
    EXPECT_EQ(state.IndicatorMask, 0);
    EXPECT_EQ(keypad.panel().codecLabel, "GSM");
    EXPECT_TRUE(keypad.panel().muteEnabled);  // unchanged by REDIAL
}

}  // namespace
}  // namespace pelora::core
