#include "core/engineevents.h"

#include <gtest/gtest.h>

namespace pelora::core {
namespace {

constexpr int kActive = 2;
constexpr int kOutgoing = 4;
constexpr int kRinging = 8;
constexpr int kComplete = 16;
constexpr int kSelected = 32;
constexpr int kEncrypted = 64;
constexpr int kAccepted = 128;

class EngineEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        state.ServerTable[2] = ServerRecord{"Home", "pbx", "alice", "pw", "", "10.0.0.2"};
        state.ServerTable[3] = ServerRecord{"Work", "work", "bob", "pw", "", ""};
        state.DefaultServer = 2;
        state.CallServer = 2;
        handler.now = [this] { return now; };
        // Through the real callbacks and queue, handled at once.
        context.queue = &queue;
        context.wake = [this] {
            for (const EngineEvent& e : queue.takeAll()) {
                handler.handle(e);
            }
        };
        SetCallbackContext(&context);
    }
    void TearDown() override { SetCallbackContext(nullptr); }

    void event(int callNo, int bits, const char16_t* remote = u"123", const char16_t* name = u"Bob",
               const char16_t* where = u"10.0.0.2") {
        CallStateCallback(callNo, bits, 4, remote, name, u"alice", where);
    }
    void at(int h, int m, int s) { now = QDateTime(QDate(2005, 3, 3), QTime(h, m, s)); }
    int16_t functionState() {
        EXPECT_TRUE(state.requests.FunctionStateRequest.isRaised());
        state.requests.FunctionStateRequest.clear();
        return state.requests.RequestedFunctionState;
    }
    QString logLine() {
        EXPECT_EQ(state.requests.CallLogRequests.size(), 1u);
        if (state.requests.CallLogRequests.empty()) {
            return {};
        }
        const QString line = state.requests.CallLogRequests.front().line;
        state.requests.CallLogRequests.clear();
        return line;
    }

    AppState state;
    storage::StatusLog log{QStringLiteral("/nonexistent/pelora.log")};
    EngineEventHandler handler{state, log};
    EngineEventQueue queue;
    CallbackContext context;
    QDateTime now;
};

TEST(PartyTextTest, CallerTextsKeepTheirShape) {
    const struct {
        const char16_t* name;
        const char16_t* number;
        const char16_t* party;
    } cases[] = {
        {u"Bob", u"123", u"\"Bob\"<123>"},
        {u"J\u00fcrgen, Sr.", u"+49", u"\"J\u00fcrgen, Sr.\"<+49>"},
        // A name cannot close its quotes, a number cannot close its brackets.
        {u"Eve\"<666>", u"1>2<3", u"\"Eve<666>\"<123>"},
        // Line breaks and other controls would split the display and the record.
        {u"Eve\r\n[END]\tx", u"1\n2", u"\"Eve[END]x\"<12>"},
        {u"<b>html</b>", u"", u"\"<b>html</b>\"<>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PartyText(QString::fromUtf16(c.name), QString::fromUtf16(c.number)),
                  QString::fromUtf16(c.party));
    }
}

TEST_F(EngineEventsTest, AnsweredIncomingCallOf75Seconds) {
    at(14, 5, 0);
    event(0, kActive | kRinging);
    EXPECT_EQ(state.CallAppearances[1].RemoteText, "\"Bob\"<123>");
    EXPECT_EQ(state.DisplayText, "\"Bob\"<123>");
    EXPECT_EQ(state.window.ServerLabel, "Home");
    EXPECT_TRUE(state.requests.RingRequest.isRaised());
    EXPECT_EQ(functionState(), 3);

    at(14, 5, 9);
    event(0, kActive | kComplete | kSelected);
    EXPECT_TRUE(state.requests.StopRingRequest.isRaised());
    EXPECT_EQ(functionState(), 2);
    EXPECT_EQ(state.window.CurrentCallLabel, "1");
    EXPECT_EQ(state.CallAppearances[1].CallKind, call_kind::kIncomingAnswered);

    // Selecting the call again later does not restart its clock.
    at(14, 5, 40);
    event(0, kActive | kComplete | kSelected);
    at(14, 6, 24);
    event(0, 0);
    EXPECT_EQ(logLine(), "\"Bob\"<123>,03-Mar-2005,14:05:09,00:01:15,1,2\r\n");
    EXPECT_EQ(functionState(), 0);
    EXPECT_EQ(state.window.CurrentCallLabel, "N");
    EXPECT_TRUE(state.window.AudioMenusEnabled);
    EXPECT_EQ(state.ActiveCallCount, 0);
}

TEST_F(EngineEventsTest, MissedCallCarriesItsRingingTime) {
    at(9, 0, 0);
    event(0, kActive | kRinging, u"200", u"Ann");
    at(9, 0, 20);
    event(0, 0);
    EXPECT_EQ(logLine(), "\"Ann\"<200>,03-Mar-2005,09:00:00,00:00:20,3,2\r\n");
}

TEST_F(EngineEventsTest, RejectedCallIsLoggedAsRejected) {
    at(9, 0, 0);
    event(0, kActive | kRinging);
    state.LastAction = last_action::kReject;
    event(0, kActive | kComplete | kSelected);  // selecting answers first
    at(9, 0, 3);
    event(0, 0);
    EXPECT_TRUE(logLine().endsWith(",4,2\r\n"));
}

TEST_F(EngineEventsTest, OutgoingCallThatRangButWasNotAnswered) {
    state.DisplayText = "600";
    state.DialNumber = "600";
    at(10, 0, 0);
    event(0, kActive | kOutgoing | kSelected, u"600", u"alice@pbx/600", u"default");
    event(0, kActive | kOutgoing | kRinging | kSelected, u"600", u"alice@pbx/600", u"default");
    EXPECT_EQ(state.CallAppearances[1].RemoteText, "600");
    EXPECT_EQ(state.CallAppearances[1].CallKind, call_kind::kOutgoingUnanswered);
    at(10, 0, 30);
    event(0, 0, u"", u"", u"");
    EXPECT_EQ(logLine(), "600,03-Mar-2005,10:00:30,00:00:00,5,2\r\n");
    // A number stays ready for REDIAL.
    state.requests.FunctionStateRequest.clear();
    event(1, 0, u"", u"", u"");
    EXPECT_EQ(functionState(), 5);
}

// A far end that takes long to ring: once the server has the call, HANGUP
// can end it; it is not yet a call that rang.
TEST_F(EngineEventsTest, AcceptedOutgoingCallCanBeHungUpBeforeItRings) {
    state.DisplayText = "600";
    state.DialNumber = "600";
    event(0, kActive | kOutgoing | kSelected, u"600", u"alice@pbx/600", u"default");
    EXPECT_FALSE(state.requests.FunctionStateRequest.isRaised());
    event(0, kActive | kOutgoing | kSelected | kAccepted, u"600", u"alice@pbx/600", u"default");
    EXPECT_EQ(functionState(), 2);
    EXPECT_EQ(state.CallAppearances[1].CallKind, call_kind::kNone);
    EXPECT_EQ(state.DisplayText, "600");
    // Selected again, it stays as it is.
    event(0, kActive | kOutgoing | kSelected, u"600", u"alice@pbx/600", u"default");
    EXPECT_FALSE(state.requests.FunctionStateRequest.isRaised());
    event(0, 0, u"", u"", u"");
    EXPECT_EQ(logLine().section(',', 4, 4), "5");
}

TEST_F(EngineEventsTest, TwoCallsThenOneEndsAndTheOtherIsShown) {
    at(11, 0, 0);
    event(0, kActive | kRinging, u"200", u"Ann");
    event(0, kActive | kComplete | kSelected, u"200", u"Ann");
    event(1, kActive | kRinging, u"300", u"Bea");
    event(1, kActive | kComplete | kSelected, u"300", u"Bea");
    EXPECT_EQ(state.ActiveCallCount, 2);
    state.requests.FunctionStateRequest.clear();
    event(1, kActive | kComplete | kSelected, u"300", u"Bea");
    EXPECT_EQ(functionState(), 4);
    EXPECT_FALSE(state.window.AudioMenusEnabled);

    event(1, 0, u"", u"", u"");
    EXPECT_EQ(state.ActiveCallCount, 1);
    EXPECT_EQ(state.DisplayText, "\"Ann\"<200>");
    EXPECT_EQ(state.window.DisplayLabel, "\"Ann\"<200>");
    EXPECT_EQ(functionState(), 2);
}

TEST_F(EngineEventsTest, CallServerFollowsTheLocalContext) {
    at(11, 0, 0);
    state.CallServer = 5;
    event(1, kActive | kRinging, u"200", u"Ann", u"192.0.2.9");
    EXPECT_EQ(state.CallServer, 5);  // no server has that address
    EXPECT_EQ(state.CurrentAppearance, 2);
    EXPECT_EQ(state.ActiveCallCount, 1);
    // Server 3 did not resolve: an empty context is not its address.
    event(1, kActive | kRinging, u"200", u"Ann", u"");
    EXPECT_EQ(state.CallServer, 5);
    event(1, kActive | kRinging, u"200", u"Ann", u"10.0.0.2");
    EXPECT_EQ(state.CallServer, 2);
    // Call numbers beyond the two appearances change nothing.
    EXPECT_EQ(CallStateCallback(7, kActive, 4, u"", u"", u"", u""), 0);
    EXPECT_EQ(state.CurrentAppearance, 2);
}

TEST_F(EngineEventsTest, RegistrationAcknowledgements) {
    // A second account on the first server: the user tells them apart.
    state.ServerTable[4] = ServerRecord{"Home2", "pbx", "carol", "pw", "", "10.0.0.2"};
    const struct {
        const char16_t* host;
        const char16_t* user;
        int count;
        int server;
        int newMessages;
        int oldMessages;
    } cases[] = {
        {u"pbx", u"alice", 515, 2, 3, 2},    {u"pbx", u"alice", 65535, 2, 1, 0},
        {u"pbx", u"alice", -1, 2, 1, 0},     {u"work", u"bob", 0, 3, 0, 0},
        {u"pbx", u"carol", 0x0102, 4, 2, 1},
    };
    for (const auto& c : cases) {
        state.RegistrationAge[c.server] = 9;
        RegistrationCallback(c.host, c.user, c.count);
        EXPECT_EQ(state.RegistrationAge[c.server], 0);
        EXPECT_EQ(state.NewMessages[c.server], c.newMessages);
        EXPECT_EQ(state.OldMessages[c.server], c.oldMessages);
        EXPECT_EQ(state.window.ServerLights[c.server], ServerLight::Registered);
    }
    // The first account kept its own counts.
    EXPECT_EQ(state.NewMessages[2], 1);
    state.RegistrationAge[2] = 4;
    RegistrationCallback(u"PBX", u"alice", 1);  // exact comparison
    RegistrationCallback(u"pbx", u"dave", 1);   // no such account
    RegistrationCallback(u"", u"alice", 1);
    EXPECT_EQ(state.RegistrationAge[2], 4);
}

TEST_F(EngineEventsTest, TextsAndLevels) {
    at(11, 0, 0);
    TextCallback(1, -1, u"");
    EXPECT_FALSE(state.requests.TextPending.isRaised());
    state.DebugMode = true;
    TextCallback(1, -1, u"107");
    EXPECT_TRUE(state.requests.TextPending.isRaised());
    EXPECT_EQ(state.LastText, "107");
    EXPECT_EQ(log.pending(), "107");

    LevelsCallback(-12, -30);
    EXPECT_FALSE(state.requests.LevelsPending.isRaised());  // meters off
    state.LevelMetersOn = true;
    LevelsCallback(-12, -30);
    EXPECT_FALSE(state.requests.LevelsPending.isRaised());  // no call
    event(0, kActive | kRinging);
    LevelsCallback(-12, -30);
    EXPECT_TRUE(state.requests.LevelsPending.isRaised());
    EXPECT_EQ(state.InputLevel, -12);
    EXPECT_EQ(state.OutputLevel, -30);
}

// The padlock follows the call shown: each event says again whether that
// call's frames are encrypted, and nothing of it outlives the call.
TEST_F(EngineEventsTest, EncryptionFollowsTheCallShown) {
    const struct {
        const char* what;
        int callNo;
        int bits;
        bool padlock;
    } steps[] = {
        {"dialling, not yet agreed", 0, kActive | kOutgoing | kSelected, false},
        {"answered encrypted", 0, kActive | kOutgoing | kComplete | kSelected | kEncrypted, true},
        {"second call rings in clear", 1, kActive | kRinging, false},
        {"first call selected again", 0, kActive | kOutgoing | kComplete | kSelected | kEncrypted,
         true},
        {"first call ends; the clear one is shown", 0, kEncrypted, false},
        {"second call ends", 1, 0, false},
        {"a new call on the first line, in clear", 0, kActive | kOutgoing | kComplete, false},
    };
    at(10, 0, 0);
    for (const auto& step : steps) {
        event(step.callNo, step.bits);
        EXPECT_EQ(state.currentCallEncrypted(), step.padlock) << step.what;
    }
    EXPECT_FALSE(state.CallAppearances[1].Encrypted);
    EXPECT_FALSE(state.CallAppearances[2].Encrypted);
}

}  // namespace
}  // namespace pelora::core
