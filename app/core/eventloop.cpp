/*
 * Serves the hand-off requests that engine events raised, once per tick and in a fixed order: each
 * raised request acts once and is then lowered. Engine text arrives through LastText. A
 * three-digit message number becomes status text in the user's language, a far-end cause can
 * replace the message shown, and a DTMF report during an answered incoming call shows its digit
 * and may run the monitored DTMF events. Call-list entries of ended calls update the missed-call
 * indicator and the call list, and debug mode writes the status log after every text.
 */
#include "eventloop.h"

#include <utility>

#include "farendcause.h"

namespace pelora::core {

namespace {

// Serves one request: acts, then clears it.
template <typename F>
void serve(HandOffFlag& flag, F&& action) {
    // The flag is lowered only after the action has run.
    if (flag.isRaised()) {
        action();
        flag.clear();
    }
}

}  // namespace

void EventLoop::tick() {
    HandOffRequests& r = state_.requests;
    serve(r.PhoneInitRequest, [&] { actions_.ConnectPhone(); });
    serve(r.FunctionStateRequest, [&] { actions_.SetFunctionButtons(r.RequestedFunctionState); });
    serve(r.TextPending, [&] { handleText(); });
    serve(r.StartupRequest, [&] { actions_.RegistrationPass(); });
    // While the meters are off or no call is up, LevelsPending stays raised and is served on the
    // first tick when both hold again.
    if (state_.LevelMetersOn && state_.ActiveCallCount > 0) {
        serve(r.LevelsPending,
              [&] { actions_.DrawLevelMeters(state_.InputLevel, state_.OutputLevel); });
    }
    serve(r.RingRequest, [&] {
        actions_.RingAlert();
        state_.Ringing = true;
    });
    serve(r.StopRingRequest, [&] { actions_.StopRinging(); });
    serve(r.CodecRequest, [&] { actions_.ShowCallCodec(); });
    if (!r.CallLogRequests.empty()) {
        // std::exchange empties the queue before its entries are handled, so each queued entry is
        // handled once.
        for (const CallLogEntry& entry : std::exchange(r.CallLogRequests, {})) {
            handleCallLog(entry);
        }
    }
    serve(r.DisplayRequest, [&] { actions_.ShowDisplay(); });
    serve(r.PhoneCallRequest, [&] { actions_.UpdatePhoneDisplay(); });
    serve(r.DialRequest, [&] { actions_.DialServer(); });
    serve(r.SelectRequest, [&] { actions_.SelectCall(state_.CurrentAppearance - 1); });
}

void EventLoop::handleText() {
    const QString text = state_.LastText;
    bool isNumber = false;
    const int number = text.toInt(&isNumber);
    const CallAppearance* call = state_.currentCall();
    const bool answeredIncoming = call && call->CallKind == call_kind::kIncomingAnswered;

    // Only a positive number of exactly three characters is a message number: "042" counts, "-42"
    // does not.
    if (text.size() == 3 && isNumber && number > 0) {
        // An engine message number: its text in the user's language (a number
        // this program has no text for shows as it came).
        lastMessage_ = TextOfId(number);
        const QString message = lastMessage_ ? texts_.LoadText(*lastMessage_) : text;
        // The hang-up the dial watchdog caused says less than its own message.
        showEngineStatus(message, !(state_.DialAbandoned && lastMessage_ == Text::HangingUpCall));
        // The user must be able to find out later why a caller never got
        // through.
        if (lastMessage_ == Text::NoCallToken && !state_.DebugMode) {
            log_.WriteRecord(now().time(), message);
        }
    } else if (const std::optional<FarEndCause> cause = ParseFarEndCause(text)) {
        // The far end's reason tells more than the message before it.
        if (const QString shown = CauseShown(*cause, lastMessage_, texts_); !shown.isEmpty()) {
            showEngineStatus(shown, true);
        }
    } else if (text.size() == 6 && answeredIncoming &&
               text.startsWith(QStringLiteral("dtmf"), Qt::CaseInsensitive)) {
        // The last two characters are a character code: "dtmf49" gives 49, which is the digit '1'.
        const QChar digit(text.right(2).toInt());
        status_.text = QStringLiteral("DTMF: '") + digit + QLatin1Char('\'');
        status_.age = 0;
        const QString dtmf = QStringLiteral("dtmf") + digit;
        state_.LastText = dtmf;
        if (monitoredEvents) {
            // Each text the events return replaces the status text, so the last one stays shown.
            for (const QString& shown : actions_.RunDtmfEvents(dtmf)) {
                status_.text = shown;
            }
        }
    }
    if (state_.DebugMode) {
        log_.WriteStatusLog(now().time());
        status_.debugWritten = true;
    }
}

void EventLoop::showEngineStatus(const QString& message, bool shown) {
    // With shown false the status bar keeps its text; the timed line is still stored in LastText
    // and collected into the log.
    if (shown) {
        status_.text = message;
        status_.tooltip = message;
        status_.age = 0;
    }
    const QString line = QLatin1Char('(') + now().time().toString(QStringLiteral("HH:mm:ss")) +
                         QStringLiteral("):   -> RIZEZERUR: ->") + message;
    state_.LastText = line;
    log_.collect(QStringLiteral("\r\n") + line);
}

void EventLoop::handleCallLog(const CallLogEntry& entry) {
    // Each missed call sets the indicator and counts into the tooltip: with three missed calls it
    // joins the YouHave text, "3" and the MissedCalls text.
    if (entry.kind == call_kind::kMissed) {
        state_.IndicatorMask = WithIndicator(state_.IndicatorMask, indicator::kMissedCalls);
        ++state_.MissedCount;
        status_.missedTooltip = texts_.LoadText(Text::YouHave) +
                                QString::number(state_.MissedCount) +
                                texts_.LoadText(Text::MissedCalls);
        actions_.UpdateMessageSummary();
    }
    // Only kinds from kIncomingAnswered through kOutgoingUnanswered, in their numeric order, reach
    // the call list.
    if (entry.kind >= call_kind::kIncomingAnswered &&
        entry.kind <= call_kind::kOutgoingUnanswered) {
        calls_.AppendCallRecord(entry.line);
    }
}

}  // namespace pelora::core
