#include "engineevents.h"

#include "callcontrol.h"
#include "storage/calllist.h"
#include "tavox.h"

namespace pelora::core {

namespace {

constexpr int kOneNewMessage = 65535;

bool answered(int16_t kind) {
    return kind == call_kind::kIncomingAnswered || kind == call_kind::kOutgoingAnswered;
}

QString aliasOf(const AppState& s, int server) {
    return server >= 1 && server <= kServerCount ? s.ServerTable[server].Alias : QString();
}

// The call is connected: its start moment, once. Later events of the same
// call (selecting it again) keep the moment it was answered.
void markConnected(CallAppearance& call, int16_t kind, const QDateTime& moment) {
    if (!answered(call.CallKind)) {
        call.StartDate = moment.date();
        call.StartTime = moment.time();
    }
    call.CallKind = kind;
}

}  // namespace

MessageCounts DecodeMessageCount(int messageCount) {
    if (messageCount == kOneNewMessage || messageCount == -1) {
        return {1, 0};
    }
    return {messageCount & 0xFF, (messageCount >> 8) & 0xFF};
}

void EngineEventHandler::handle(const EngineEvent& event) {
    std::visit(
        [this](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, LevelsEvent>) {
                levels(e);
            } else if constexpr (std::is_same_v<E, TextEvent>) {
                text(e);
            } else if constexpr (std::is_same_v<E, CallStateEvent>) {
                callState(e);
            } else {
                registration(e);
            }
        },
        event);
}

void EngineEventHandler::levels(const LevelsEvent& event) {
    AppState& s = state_;
    if (s.LevelMetersOn && s.ActiveCallCount != 0) {
        s.InputLevel = event.input;
        s.OutputLevel = event.output;
        s.requests.LevelsPending.raise();
    }
}

void EngineEventHandler::text(const TextEvent& event) {
    if (event.message.isEmpty()) {
        return;
    }
    state_.LastText = event.message;
    if (state_.DebugMode) {
        statusLog_.collect(event.message);
    }
    state_.requests.TextPending.raise();
}

void EngineEventHandler::requestFunctionState(int16_t functionState) {
    state_.requests.RequestedFunctionState = functionState;
    state_.requests.FunctionStateRequest.raise();
}

void EngineEventHandler::callState(const CallStateEvent& event) {
    // Only the two appearances exist; anything else is not ours to record.
    if (event.callNo < 0 || event.callNo >= kAppearanceCount) {
        return;
    }
    AppState& s = state_;
    s.StateActive = (event.state & TAVOX_CALL_ACTIVE) != 0;
    s.StateOutgoing = (event.state & TAVOX_CALL_OUTGOING) != 0;
    s.StateRinging = (event.state & TAVOX_CALL_RINGING) != 0;
    s.StateComplete = (event.state & TAVOX_CALL_COMPLETE) != 0;
    s.LastFormat = static_cast<int16_t>(event.format);
    if (s.StateRinging) {
        s.requests.RingRequest.raise();
    } else {
        s.requests.StopRingRequest.raise();
    }

    // The server a call comes in on: the one its frames come from (the
    // called context it names is the caller's to choose). A call from no
    // server known keeps the server of the last call; ours went out through
    // the one it was dialled on.
    if (s.StateActive && !s.StateOutgoing) {
        if (const int server = ServerOfPeer(s.ServerTable, event.peer, event.local); server != 0) {
            s.CallServer = static_cast<int16_t>(server);
        }
    }

    s.window.AudioMenusEnabled = s.ActiveCallCount == 0;
    const int appearance = event.callNo + 1;
    s.CurrentAppearance = static_cast<int16_t>(appearance);
    CallAppearance& call = s.CallAppearances[appearance];
    call.Active = s.StateActive ? 1 : 0;
    // Each event says it again: a call may turn encrypted once it is up.
    call.Encrypted = s.StateActive && (event.state & TAVOX_CALL_ENCRYPTED) != 0;
    if (s.StateActive && event.format != 0) {
        call.Format = event.format;
    }
    s.updateActiveCallCount();
    // The panel stays while any call is up, not only the one reported.
    s.window.AudioPanelVisible = s.ActiveCallCount > 0;

    if (s.StateActive) {
        activeCall(call, appearance, event);
    } else {
        endedCall(call);
    }
    if (s.PhoneOptionOn && s.PhoneLinkUp) {
        s.requests.PhoneCallRequest.raise();
    }
}

void EngineEventHandler::activeCall(CallAppearance& call, int appearance,
                                    const CallStateEvent& event) {
    AppState& s = state_;
    CallWindowState& w = s.window;
    const QDateTime moment = now();
    const bool twoCalls = s.ActiveCallCount == 2;
    if (!call.InCall) {
        // The first event of a call says whose it is. Ours shows what was
        // dialled, also when it fails before the far end rings.
        call.Outgoing = s.StateOutgoing;
        call.Server = s.CallServer;
        if (call.Outgoing) {
            call.RemoteText = s.DisplayText;
        }
    }
    if (s.StateOutgoing) {
        if (s.StateRinging) {
            call.RemoteText = s.DisplayText;
            call.CallKind = call_kind::kOutgoingUnanswered;
            requestFunctionState(function_state::kOneCall);
        } else if (s.StateComplete) {
            // A far end that answers without ringing first still gets its
            // party text: what was dialled.
            if (call.RemoteText.isEmpty()) {
                call.RemoteText = s.DisplayText;
            }
            markConnected(call, call_kind::kOutgoingAnswered, moment);
            // A far end that answers without ringing has had no alert to show it.
            s.requests.CodecRequest.raise();
            if (twoCalls) {
                requestFunctionState(function_state::kTwoCalls);
            } else {
                s.DisplayText = call.RemoteText;
                s.requests.DisplayRequest.raise();
                requestFunctionState(function_state::kOneCall);
            }
            w.CurrentCallLabel = QString::number(appearance);
        } else if ((event.state & TAVOX_CALL_ACCEPTED) != 0) {
            // The server has the call and puts it through: HANGUP can end
            // it, and the dial watchdog knows the server was reached. The
            // codec is the one the server chose.
            requestFunctionState(function_state::kOneCall);
            s.requests.CodecRequest.raise();
        }
    } else if (s.StateRinging) {
        const QString party = PartyText(event.remoteName, event.remote);
        call.RemoteText = party;
        w.ServerLabel = aliasOf(s, s.CallServer);
        call.CallKind = call_kind::kMissed;  // until it is answered
        call.StartDate = moment.date();
        call.StartTime = moment.time();
        s.LastAction = last_action::kNone;
        s.DisplayText = party;
        s.requests.DisplayRequest.raise();
        requestFunctionState(function_state::kRinging);
    } else if (s.StateComplete) {
        w.CurrentCallLabel = QString::number(appearance);
        requestFunctionState(twoCalls ? function_state::kTwoCalls : function_state::kOneCall);
        markConnected(call, call_kind::kIncomingAnswered, moment);
        if (s.LastAction != last_action::kReject) {
            s.LastAction = last_action::kNone;
        }
    }
    call.InCall = true;
}

void EngineEventHandler::endedCall(CallAppearance& call) {
    AppState& s = state_;
    CallWindowState& w = s.window;
    const QString party = call.RemoteText;
    call.RemoteText.clear();
    // After the dial watchdog gave up, the party stays shown with its message.
    s.DisplayText = s.DialAbandoned ? party : QString();
    w.DisplayLabel.clear();
    if (s.DialAbandoned) {
        s.DialAbandoned = false;
        s.requests.DisplayRequest.raise();
    }
    w.CurrentCallLabel = QStringLiteral("N");
    if (s.ActiveCallCount == 0) {
        w.AudioMenusEnabled = true;
        s.CallAppearances[1].RemoteText.clear();
        s.CallAppearances[2].RemoteText.clear();
        w.ServerLabel = aliasOf(s, s.DefaultServer);
        requestFunctionState(s.DialNumber.isEmpty() ? function_state::kIdle
                                                    : function_state::kRedial);
    } else if (s.ActiveCallCount == 1) {
        w.AudioMenusEnabled = false;
        const QString other = s.CallAppearances[1].RemoteText + s.CallAppearances[2].RemoteText;
        s.DisplayText = other;
        w.DisplayLabel = other;
        // The call left is the one HANGUP and the microphone now belong to.
        const int remaining = s.CallAppearances[1].Active != 0 ? 1 : 2;
        s.CurrentAppearance = static_cast<int16_t>(remaining);
        w.CurrentCallLabel = QString::number(remaining);
        s.requests.SelectRequest.raise();
        requestFunctionState(function_state::kOneCall);
    }
    // A free slot that held no call has nothing to log.
    if (call.InCall) {
        // A call that neither rang nor was answered: ours failed before the
        // far end rang (not a missed call), anyone else's was missed.
        if (call.CallKind == call_kind::kNone) {
            call.CallKind = call.Outgoing ? call_kind::kOutgoingUnanswered : call_kind::kMissed;
        }
        // Only a call that came in can have been rejected here.
        if (!call.Outgoing && s.LastAction == last_action::kReject) {
            call.CallKind = call_kind::kRejected;
        }
        // Its own server: another call may have come or gone since.
        const int server = call.Server != 0 ? call.Server : s.CallServer;
        const QString line = storage::FormatCallRecord(party, call.StartDate, call.StartTime, now(),
                                                       call.CallKind, server);
        s.requests.CallLogRequests.push_back({line, call.CallKind});
    }
    // Nothing of this call carries over to the next one on this appearance.
    call.clear();
}

void EngineEventHandler::registration(const RegistrationEvent& event) {
    AppState& s = state_;
    if (event.host.isEmpty()) {
        return;
    }
    const MessageCounts counts = DecodeMessageCount(event.messageCount);
    // The account that registered: two accounts may share a server. An
    // engine that does not name it gives the first account on the host.
    for (int n = 1; n <= kServerCount; ++n) {
        if (event.host == s.ServerTable[n].Host &&
            (!event.accountKnown || event.user == s.ServerTable[n].UserName)) {
            s.RegistrationAge[n] = 0;
            s.window.ServerLights[n] = ServerLight::Registered;
            s.NewMessages[n] = static_cast<int16_t>(counts.newMessages);
            s.OldMessages[n] = static_cast<int16_t>(counts.oldMessages);
            break;
        }
    }
}

}  // namespace pelora::core
