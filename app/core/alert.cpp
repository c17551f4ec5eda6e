#include "alert.h"

#include "callcontrol.h"
#include "storage/phonebook.h"

namespace pelora::core {

namespace {
const QString kTonesInstead = QStringLiteral(": calls ring with tones instead.");
}  // namespace

QString CallerNumberOf(const QString& displayText) {
    if (NumberStart(displayText) < 0) {
        return displayText.left(std::max<qsizetype>(0, displayText.size() - 1));
    }
    return NumberOf(displayText);
}

bool Alert::fromConfiguredServer(int callNo) {
    return ServerOfPeer(state_.ServerTable, engine_.CallPeer(callNo), QString()) != 0;
}

bool Alert::autoAnswer(int callNo) {
    const bool enabled = (settings_.others & storage::option::kAutoAnswer) != 0;
    // Anyone can reach the phone directly and claim any number, and anyone
    // can claim a server's address: only a call that a configured server
    // brings, and that proved it (a call token, the account's challenge),
    // is answered without the user.
    if (!enabled || !fromConfiguredServer(callNo) || !engine_.CallVerified(callNo)) {
        return false;
    }
    const bool unfiltered = (settings_.others & storage::option::kUnfilteredAutoAnswer) != 0;
    return unfiltered ||
           storage::MarkedForAutoAnswer(phonebookText_(), CallerNumberOf(state_.DisplayText));
}

void Alert::ShowCallCodec() {
    keypad_.showCallCodec();
}

void Alert::RingAlert() {
    state_.RingBusy = true;
    output_.ShowRingVolume(true);
    ShowCallCodec();
    const int appearance = state_.CurrentAppearance;
    if (state_.StateOutgoing) {
        if (appearance >= 1 && appearance <= kAppearanceCount) {
            state_.CallAppearances[appearance].InCall = true;
        }
        output_.PlayRingback(settings_.playDevice);
    } else {
        const bool monitoring = (settings_.others & storage::option::kMonitoredEvents) != 0;
        output_.BringForward(!monitoring);
        if (state_.AlertCheckPending) {
            if (runCallerIdEvents(state_.DisplayText)) {
                state_.AlertCheckPending = false;
            }
            if (autoAnswer(appearance - 1)) {
                engine_.SelectCall(appearance - 1);
                engine_.AnswerCall(appearance - 1);
                state_.LastAction = last_action::kAnswer;
                state_.RingBusy = false;
                return;
            }
        }
        // No Ring: the call shows and can be answered, but makes no sound.
        const bool silent = (settings_.others & storage::option::kNoRing) != 0;
        const QString& ring = settings_.ringDevice;
        if (silent) {
            // nothing to hear
        } else if (ring == storage::defaults::kPcSpeaker) {
            output_.SetDisplayBackground(DisplayBackground::Ringing);
            if (state_.Ringing) {
                output_.RingBurst(settings_.playDevice, [this] { return state_.Ringing.load(); });
            }
        } else if (ring.contains(devices::kHandsetSoundDevice) && state_.HandsetPresent) {
            handset_.StartRinger();
        } else if (!ringFileProblem().isEmpty()) {
            // A silent ring would be a missed call: the tone pairs ring in
            // its place. StopRinging stops them with every other sound.
            output_.RingBurst(ring, [] { return true; });
        } else {
            output_.PlayRingFile(ring);
        }
    }
    output_.SetDisplayBackground(DisplayBackground::Rung);
    state_.RingBusy = false;
}

QString Alert::ringFileProblem() {
    const QString problem = output_.RingFileProblem();
    if (!problem.isEmpty() && !ringProblemTold_) {
        ringProblemTold_ = true;
        tellProblem(problem + kTonesInstead);
    }
    return problem;
}

void Alert::CheckRingFile() {
    const QString& ring = settings_.ringDevice;
    const bool silent = (settings_.others & storage::option::kNoRing) != 0;
    const bool handset = ring.contains(devices::kHandsetSoundDevice) && state_.HandsetPresent;
    if (!silent && ring != storage::defaults::kPcSpeaker && !handset) {
        ringFileProblem();
    }
}

void Alert::StopRinging() {
    state_.Ringing = false;
    output_.ShowRingVolume(false);
    if (state_.HandsetPresent) {
        handset_.StopRinger();
    }
    output_.StopSounds();
}

void Alert::RingTick() {
    if (state_.Ringing && !state_.RingBusy) {
        RingAlert();
    }
}

}  // namespace pelora::core
