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
            for (const EngineEvent& e : queue.drain()) {
                handler.handle(e);
            }
        };
        // What the engine says inside the callback.
        context.callStatePeer = [this] { return peer; };
        SetCallbackContext(&context);
    }
    void TearDown() override { SetCallbackContext(nullptr); }
    QString aliasOf(int server) const { return state.ServerTable[server].Alias; }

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
    QString peer;  // where the engine says the call comes from
    QDateTime now;
};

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

TEST_F(EngineEventsTest, CallServerIsTheOneTheCallComesFrom) {
    // Two accounts at 10.0.0.2:4569, a third server there on another port.
    state.ServerTable[4] = ServerRecord{"Home2", "pbx", "carol", "pw", "", "10.0.0.2"};
    state.ServerTable[5] = ServerRecord{"Side", "pbx:4570", "dan", "pw", "", "10.0.0.2"};
    state.ServerTable[7] = ServerRecord{"Last", "last", "eve", "pw", "", "10.0.0.7"};
    const struct {
        const char* peer;
        const char16_t* called;
        const char16_t* context;
        int server;  // 7: none found, the last call's stays
    } cases[] = {
        {"10.0.0.2:4569", u"carol", u"", 4},
        {"10.0.0.2:4569", u"alice", u"", 2},
        {"10.0.0.2:4569", u"600", u"", 2},  // the first account there
        {"10.0.0.2:4570", u"carol", u"", 5},
        {"10.0.0.2:4571", u"alice", u"", 7},
        {"192.0.2.9:4569", u"alice", u"", 7},
        // The called context is the caller's: naming an address says nothing.
        {"192.0.2.9:4569", u"alice", u"10.0.0.2", 7},
        {"", u"alice", u"10.0.0.2", 7},
        // Server 3 did not resolve: no peer is its address.
        {":4569", u"bob", u"", 7},
    };
    for (const auto& c : cases) {
        state.CallServer = 7;
        peer = QString::fromLatin1(c.peer);
        CallStateCallback(1, kActive | kRinging, 4, u"200", u"Ann", c.called, c.context);
        EXPECT_EQ(state.CallServer, c.server)
            << c.peer << " " << QString::fromUtf16(c.called).toStdString();
        EXPECT_EQ(state.window.ServerLabel, aliasOf(c.server)) << c.peer;
        EXPECT_EQ(state.CurrentAppearance, 2);
        EXPECT_EQ(state.ActiveCallCount, 1);
    }
    // Our own call stays on the server it was dialled on, wherever the
    // engine sends it.
    state.CallServer = 3;
    peer = "10.0.0.2:4569";
    event(0, kActive | kOutgoing | kSelected, u"600", u"bob@work/600", u"default");
    EXPECT_EQ(state.CallServer, 3);
    // Call numbers beyond the two appearances change nothing.
    EXPECT_EQ(CallStateCallback(7, kActive, 4, u"", u"", u"", u""), 0);
    EXPECT_EQ(state.CurrentAppearance, 1);
}

TEST_F(EngineEventsTest, EachCallIsLoggedOnItsOwnServer) {
    state.ServerTable[6] = ServerRecord{"Six", "six", "alice", "pw", "", "10.0.0.6"};
    at(12, 0, 0);
    peer = "10.0.0.6:4569";
    event(0, kActive | kRinging);
    event(0, kActive | kComplete | kSelected);
    // A second call goes out through server 2 meanwhile, and ends first.
    state.CallServer = 2;
    peer = "10.0.0.2:4569";
    state.DisplayText = "600";
    event(1, kActive | kOutgoing | kSelected, u"600", u"alice@pbx/600", u"default");
    event(1, 0, u"", u"", u"");
    EXPECT_TRUE(logLine().endsWith(",5,2\r\n"));
    at(12, 1, 0);
    event(0, 0, u"", u"", u"");
    EXPECT_EQ(logLine(), "\"Bob\"<123>,03-Mar-2005,12:00:00,00:01:00,1,6\r\n");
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
        AccountRegistrationCallback(c.host, c.user, c.count);
        EXPECT_EQ(state.RegistrationAge[c.server], 0);
        EXPECT_EQ(state.NewMessages[c.server], c.newMessages);
        EXPECT_EQ(state.OldMessages[c.server], c.oldMessages);
        EXPECT_EQ(state.window.ServerLights[c.server], ServerLight::Registered);
    }
    // The first account kept its own counts.
    EXPECT_EQ(state.NewMessages[2], 1);
    state.RegistrationAge[2] = 4;
    AccountRegistrationCallback(u"PBX", u"alice", 1);  // exact comparison
    AccountRegistrationCallback(u"pbx", u"dave", 1);   // no such account
    AccountRegistrationCallback(u"", u"alice", 1);
    RegistrationCallback(u"", 1);
    EXPECT_EQ(state.RegistrationAge[2], 4);
    // Without the account, the first account on the host.
    state.RegistrationAge[4] = 4;
    RegistrationCallback(u"pbx", 0x0305);
    EXPECT_EQ(state.RegistrationAge[2], 0);
    EXPECT_EQ(state.NewMessages[2], 5);
    EXPECT_EQ(state.OldMessages[2], 3);
    EXPECT_EQ(state.RegistrationAge[4], 4);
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

// An appearance carries nothing of its last call into the next: the caller,
// the start, the kind, the padlock, mute and the codec are the new call's.
TEST_F(EngineEventsTest, ANewCallOnAnAppearanceShowsNoTraceOfTheLastOne) {
    state.DisplayText = "600";
    state.DialNumber = "600";
    at(10, 0, 0);
    CallStateCallback(0, kActive | kOutgoing | kComplete | kSelected | kEncrypted, 2, u"600",
                      u"alice@pbx/600", u"alice", u"default");
    state.CallAppearances[1].Muted = true;  // MUTE pressed during the call
    at(10, 1, 0);
    event(0, 0, u"", u"", u"");
    EXPECT_EQ(logLine(), "600,03-Mar-2005,10:00:00,00:01:00,2,2\r\n");

    // The next call on the same line rings in, in clear, no codec told yet.
    at(11, 0, 0);
    CallStateCallback(0, kActive | kRinging, 0, u"200", u"Ann", u"alice", u"10.0.0.2");
    const CallAppearance& call = state.CallAppearances[1];
    EXPECT_EQ(state.DisplayText, "\"Ann\"<200>");
    EXPECT_EQ(call.RemoteText, "\"Ann\"<200>");
    EXPECT_FALSE(state.currentCallEncrypted());
    EXPECT_FALSE(call.Muted);
    EXPECT_EQ(call.Format, 0);
    EXPECT_FALSE(call.Outgoing);
    at(11, 0, 20);
    event(0, 0, u"", u"", u"");
    // Missed, from its own start, for its own ringing time.
    EXPECT_EQ(logLine(), "\"Ann\"<200>,03-Mar-2005,11:00:00,00:00:20,3,2\r\n");
}

}  // namespace
}  // namespace pelora::core
