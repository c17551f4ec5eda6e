// Scripted extensions: the call goes the way the script says (scenario.h),
// with frames and causes as Asterisk sends them.
#include "protocol/constants.h"
#include "server.h"

namespace iaxserver {

using namespace tavox::iax;

namespace {

using Step = ScriptStep::Kind;

// The IEs of a scripted end: CAUSECODE, and CAUSE when the script gives one.
Ies scriptedCause(const ScriptStep& step) {
    // CAUSE goes in only when the script gave text; CAUSECODE is always added, 0 included.
    Ies ies;
    if (step.cause) {
        ies.addString(ie::kCause, *step.cause);
    }
    ies.addU8(ie::kCauseCode, step.causeCode);
    return ies;
}

// Only the five control-frame steps map to a control subclass. Wait, Answer, HangUp and Reject
// yield nullopt and are handled by runScript's switch.
std::optional<uint32_t> controlFor(Step kind) {
    switch (kind) {
        case Step::Proceeding:
            return control::kProceeding;
        case Step::Progress:
            return control::kProgress;
        case Step::Ringing:
            return control::kRinging;
        case Step::Busy:
            return control::kBusy;
        case Step::Congestion:
            return control::kCongestion;
        default:
            return std::nullopt;
    }
}

}  // namespace

bool Server::prepareScripted(Leg& leg, TimePoint now) {
    // leg.called must name a scenario, because at() throws otherwise.
    const Scenario& scenario = config_.scenarios.at(leg.called);
    if (scenario.rejectsFirst()) {
        endByScript(leg, scenario.steps.front(), now);
        return false;
    }
    // A NEW without CAPABILITY falls back to its FORMAT. Example: scenario format 4, capability 0
    // and FORMAT 4 give 4 & 4 = 4, so the leg takes 4. A scenario format of 0 never matches and
    // leaves leg.format as it was.
    const uint32_t capability =
        leg.offeredCapability != 0 ? leg.offeredCapability : leg.offeredFormat;
    if ((scenario.format & capability) != 0) {
        leg.format = scenario.format;
    }
    return true;
}

void Server::endByScript(Leg& leg, const ScriptStep& step, TimePoint now) {
    if (step.kind == Step::Reject) {
        log("reject " + printable(leg.user) + " " +
            printable(step.cause.value_or(std::to_string(step.causeCode)), true));
        close(leg, cmd::kReject, scriptedCause(step), now);
    } else {
        log("hangup " + printable(leg.user));
        close(leg, cmd::kHangup, scriptedCause(step), now);
    }
}

void Server::runScript(Leg& leg, TimePoint now) {
    const auto it = config_.scenarios.find(leg.called);
    if (it == config_.scenarios.end()) {
        return;
    }
    const std::vector<ScriptStep>& steps = it->second.steps;
    // scriptStep advances before its step runs, so after a Wait returns, the next run starts at
    // the following step. A step that closed the leg stops the loop.
    while (leg.scriptStep < steps.size() && leg.state != State::Closing) {
        const ScriptStep& step = steps[leg.scriptStep++];
        if (const std::optional<uint32_t> signal = controlFor(step.kind)) {
            leg.session.send(frame_type::kControl, *signal, {}, now, outbox_);
            // Busy and congestion both log as busy, with the extension number.
            if (step.kind == Step::Busy || step.kind == Step::Congestion) {
                log("busy " + printable(leg.called));
            }
            continue;
        }
        switch (step.kind) {
            case Step::Wait:
                leg.timer = Timer::Script;
                leg.timerAt = now + step.wait;
                return;
            case Step::Answer:
                // A second answer step on an already answered leg does nothing.
                if (leg.state != State::Up) {
                    answer(leg, now);
                }
                continue;
            case Step::HangUp:
            case Step::Reject:
                endByScript(leg, step, now);
                return;
            default:
                continue;
        }
    }
}

}  // namespace iaxserver
