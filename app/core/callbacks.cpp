#include "callbacks.h"

#include <atomic>

#include "storage/calllist.h"
#include "tavox.h"

namespace pelora::core {

namespace {

std::atomic<CallbackContext*> gContext{nullptr};

// The callbacks serialise among themselves with these flags. The engine
// delivers one event at a time, so the waits are short; they guard against
// an engine that does not.
void waitUntilClear(const std::atomic<bool>& a, const std::atomic<bool>& b) {
    while (a.load(std::memory_order_acquire) || b.load(std::memory_order_acquire)) {
    }
}

void acquire(std::atomic<bool>& own, const std::atomic<bool>& other) {
    for (;;) {
        waitUntilClear(own, other);
        bool expected = false;
        if (own.compare_exchange_weak(expected, true, std::memory_order_acq_rel)) {
            return;
        }
    }
}

bool answered(int16_t kind) {
    return kind == call_kind::kIncomingAnswered || kind == call_kind::kOutgoingAnswered;
}

QString aliasOf(const AppState& s, int server) {
    return server >= 1 && server <= kServerCount ? s.ServerTable[server].Alias : QString();
}

void requestFunctionState(AppState& s, int16_t state) {
    s.requests.RequestedFunctionState = state;
    s.requests.FunctionStateRequest.raise();
}

// The call is connected: its start moment, once. Later events of the same
// call (selecting it again) keep the moment it was answered.
void markConnected(AppState& s, CallAppearance& a, int16_t kind, const QDateTime& now) {
    if (!answered(a.CallKind)) {
        a.StartDate.set(now.date());
        a.StartTime.set(now.time());
        s.CallStartTime.set(now);
    }
    a.CallKind = kind;
}

void activeCall(AppState& s, CallAppearance& a, int appearance, const QString& remote,
                const QString& remoteName, const QDateTime& now) {
    CallWindowState& w = s.window;
    const bool twoCalls = s.ActiveCallCount == 2;
    if (s.StateOutgoing) {
        if (s.StateRinging) {
            s.requests.RingRequest.raise();
            a.RemoteText.set(s.DisplayText.get());
            a.CallKind = call_kind::kOutgoingUnanswered;
            requestFunctionState(s, function_state::kOneCall);
        } else if (s.StateComplete) {
            s.requests.StopRingRequest.raise();
            // A far end that answers without ringing first still gets its
            // party text: what was dialled.
            if (a.RemoteText.get().isEmpty()) {
                a.RemoteText.set(s.DisplayText.get());
            }
            markConnected(s, a, call_kind::kOutgoingAnswered, now);
            if (twoCalls) {
                requestFunctionState(s, function_state::kTwoCalls);
            } else {
                s.DisplayText.set(a.RemoteText.get());
                s.requests.DisplayRequest.raise();
                requestFunctionState(s, function_state::kOneCall);
            }
            w.CurrentCallLabel.set(QString::number(appearance));
        }
    } else if (s.StateRinging) {
        s.requests.RingRequest.raise();
        const QString party = PartyText(remoteName, remote);
        a.RemoteText.set(party);
        w.ServerLabel.set(aliasOf(s, s.CallServer));
        a.CallKind = call_kind::kMissed;  // until it is answered
        a.StartDate.set(now.date());
        a.StartTime.set(now.time());
        s.LastAction = 0;
        s.DisplayText.set(party);
        s.requests.DisplayRequest.raise();
        requestFunctionState(s, function_state::kRinging);
    } else if (s.StateComplete) {
        s.requests.StopRingRequest.raise();
        w.CurrentCallLabel.set(QString::number(appearance));
        requestFunctionState(s, twoCalls ? function_state::kTwoCalls : function_state::kOneCall);
        markConnected(s, a, call_kind::kIncomingAnswered, now);
        if (s.LastAction != last_action::kReject) {
            s.LastAction = 0;
        }
    }
    a.InCall = true;
}

void endedCall(AppState& s, CallAppearance& a, int appearance, const QDateTime& now) {
    CallWindowState& w = s.window;
    const QString party = a.RemoteText.get();
    a.RemoteText.set(QString());
    s.DisplayText.set(QString());
    w.DisplayLabel.set(QString());
    w.CurrentCallLabel.set(QStringLiteral("N"));
    if (s.ActiveCallCount == 0) {
        w.AudioMenusEnabled = true;
        s.CallAppearances[1].RemoteText.set(QString());
        s.CallAppearances[2].RemoteText.set(QString());
        w.ServerLabel.set(aliasOf(s, s.DefaultServer));
        requestFunctionState(
            s, s.DialNumber.get().isEmpty() ? function_state::kIdle : function_state::kRedial);
    } else if (s.ActiveCallCount == 1) {
        w.AudioMenusEnabled = false;
        const QString other =
            s.CallAppearances[1].RemoteText.get() + s.CallAppearances[2].RemoteText.get();
        s.DisplayText.set(other);
        w.DisplayLabel.set(other);
        requestFunctionState(s, function_state::kOneCall);
    }
    if (!a.InCall && !s.StateOutgoing && s.LastAction != last_action::kReject) {
        a.CallKind = call_kind::kMissed;
    }
    s.requests.StopRingRequest.raise();
    if (s.LastAction == last_action::kReject) {
        a.CallKind = call_kind::kRejected;
    }
    const QString line = storage::FormatCallRecord(party, a.StartDate.get(), a.StartTime.get(), now,
                                                   a.CallKind, s.CallServer);
    a.StartDate.set(QDate());
    a.StartTime.set(QTime());
    a.InCall = false;
    s.requests.CallLogLine.set(line);
    s.requests.CallLogRequest.raise();
    (void)appearance;
}

}  // namespace

void SetCallbackContext(CallbackContext* context) {
    gContext = context;
}

QString PartyText(const QString& name, const QString& number) {
    return QLatin1Char('"') + name + QStringLiteral("\"<") + number + QLatin1Char('>');
}

MessageCounts DecodeMessageCount(int messageCount) {
    if (messageCount == 65535 || messageCount == -1) {
        return {1, 0};
    }
    return {messageCount & 0xFF, (messageCount >> 8) & 0xFF};
}

int LevelsCallback(int input, int output) {
    CallbackContext* c = gContext;
    if (!c) {
        return 0;
    }
    AppState& s = *c->state;
    waitUntilClear(s.StateBusy, s.TextBusy);
    if (s.LevelMetersOn && s.ActiveCallCount != 0) {
        s.InputLevel = input;
        s.OutputLevel = output;
        s.requests.LevelsPending.raise();
        if (c->wake) {
            c->wake();
        }
    }
    return 0;
}

int TextCallback(int /*textType*/, int /*callNo*/, const char16_t* message) {
    CallbackContext* c = gContext;
    if (!c) {
        return 0;
    }
    AppState& s = *c->state;
    acquire(s.TextBusy, s.StateBusy);
    const QString text = QString::fromUtf16(message ? message : u"");
    if (!text.isEmpty()) {
        s.LastText.set(text);
        if (s.DebugMode && c->statusLog) {
            c->statusLog->collect(text);
        }
        s.requests.TextPending.raise();
    }
    s.TextBusy = false;
    if (!text.isEmpty() && c->wake) {
        c->wake();
    }
    return 0;
}

int CallStateCallback(int callNo, int state, int format, const char16_t* remote,
                      const char16_t* remoteName, const char16_t* /*local*/,
                      const char16_t* localContext) {
    CallbackContext* c = gContext;
    // Only the two appearances exist; anything else is not ours to record.
    if (!c || callNo < 0 || callNo >= kAppearanceCount) {
        return 0;
    }
    AppState& s = *c->state;
    acquire(s.StateBusy, s.TextBusy);
    const QDateTime now = c->now();

    s.StateActive = (state & TAVOX_CALL_ACTIVE) != 0;
    s.StateOutgoing = (state & TAVOX_CALL_OUTGOING) != 0;
    s.StateRinging = (state & TAVOX_CALL_RINGING) != 0;
    s.StateComplete = (state & TAVOX_CALL_COMPLETE) != 0;
    s.LastFormat = static_cast<int16_t>(format);
    // The newest event decides: a ring and a stop that meet in one pass of
    // the loop would otherwise silence a call that rings now (or ring one
    // that has just been answered).
    if (s.StateRinging) {
        s.requests.StopRingRequest.clear();
        s.requests.RingRequest.raise();
    } else {
        s.requests.RingRequest.clear();
        s.requests.StopRingRequest.raise();
    }

    // The server of the call: the one whose address the engine names. An
    // unresolved server has no address and names no call.
    const QString context = QString::fromUtf16(localContext ? localContext : u"");
    for (int n = 1; n <= kServerCount; ++n) {
        const QString& address = s.ServerTable[n].Address;
        if (!address.isEmpty() && address == context) {
            s.CallServer = static_cast<int16_t>(n);
            break;
        }
    }

    s.window.AudioMenusEnabled = s.ActiveCallCount == 0;
    const int appearance = callNo + 1;
    s.CurrentAppearance = static_cast<int16_t>(appearance);
    CallAppearance& a = s.CallAppearances[appearance];
    a.Active = s.StateActive ? 1 : 0;
    s.window.AudioPanelVisible = s.StateActive.load();
    s.updateActiveCallCount();

    if (s.StateActive) {
        activeCall(s, a, appearance, QString::fromUtf16(remote ? remote : u""),
                   QString::fromUtf16(remoteName ? remoteName : u""), now);
    } else {
        endedCall(s, a, appearance, now);
    }
    if (s.PhoneOptionOn && s.PhoneLinkUp) {
        s.requests.PhoneCallRequest.raise();
    }
    s.StateBusy = false;
    if (c->wake) {
        c->wake();
    }
    return 0;
}

int RegistrationCallback(const char16_t* host, int messageCount) {
    CallbackContext* c = gContext;
    if (!c) {
        return 0;
    }
    AppState& s = *c->state;
    static const std::atomic<bool> kNeverBusy{false};
    acquire(s.RegistrationBusy, kNeverBusy);
    const QString acknowledged = QString::fromUtf16(host ? host : u"");
    const MessageCounts counts = DecodeMessageCount(messageCount);
    for (int n = 1; n <= kServerCount && !acknowledged.isEmpty(); ++n) {
        if (acknowledged == s.ServerTable[n].Host) {
            s.RegistrationAge[n] = 0;
            s.window.ServerLights[n] = ServerLight::Registered;
            s.NewMessages[n] = static_cast<int16_t>(counts.newMessages);
            s.OldMessages[n] = static_cast<int16_t>(counts.oldMessages);
            break;
        }
    }
    s.RegistrationBusy = false;
    if (c->wake) {
        c->wake();
    }
    return 0;
}

}  // namespace pelora::core
