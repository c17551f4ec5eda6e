// The phone's options and its X10 controller.
#include "phone.h"

namespace pelora::core {

// Sets or clears one bit of settings_.others and writes the whole mask to the profile before the
// options are applied. For the Bluetooth option, the phone connects or disconnects only when the
// bit actually changes.
void Phone::SetOption(int bit, bool on) {
    windowThread_.assertWindowThread();
    // Read before the change, so setting the Bluetooth bit to the value it already has does not
    // reconnect or disconnect.
    const bool was = (settings_.others & bit) != 0;
    settings_.others = on ? (settings_.others | bit) : (settings_.others & ~bit);
    profile_.writeInt(storage::section::kGeneral, storage::key::kOthers, settings_.others);
    applyOptions();
    if (bit == storage::option::kBluetoothPhone && on != was) {
        if (on) {
            phoneLink_.ConnectPhone();
        } else {
            phoneLink_.DisconnectPhone();
        }
    }
    face_.Refresh();
}

// Flips the bit; for example, a clear bit becomes SetOption(bit, true).
void Phone::ToggleOption(int bit) {
    SetOption(bit, (settings_.others & bit) == 0);
}

// Resets the status age to 0, so the loop treats the text as new.
void Phone::showStatus(const QString& text) {
    loop_.status().text = text;
    loop_.status().age = 0;
    face_.StatusLine(text);
}

// With the X10 option off it returns at once and done is never called. Otherwise done joins a FIFO
// queue; each status notice that handleX10Notices drains later hands its text to the oldest
// waiting callback.
void Phone::RunX10Action(const QString& remainder, std::function<void(const QString&)> done) {
    windowThread_.assertWindowThread();
    if ((settings_.others & storage::option::kX10) == 0) {
        return;
    }
    {
        const std::lock_guard lock(x10Mutex_);
        // The copy is taken under the same lock that loadText takes, so the worker reads the texts
        // as they were when this run started.
        x10Texts_ = texts_;
    }
    // The worker is made once and reused for later runs until stopDevices resets it. Its tone and
    // status callbacks only post notices, which handleX10Notices plays or shows.
    if (!x10_) {
        devices::X10Services services;
        services.loadText = [this](Text text) {
            const std::lock_guard lock(x10Mutex_);
            return x10Texts_.LoadText(text);
        };
        // Handed over: the face plays it on this thread, on the play device
        // set when it arrives.
        services.tone = [this](int hz, int ms) {
            x10Notices_.post({X10Notice::Kind::Tone, hz, ms, {}});
        };
        x10_ = std::make_unique<devices::X10Worker>(
            std::move(services), [this](const QString& status) {
                x10Notices_.post({X10Notice::Kind::Status, 0, 0, status});
            });
    }
    // The settings file is read here, on the thread that owns it; the
    // worker gets what it needs.
    x10Waiting_.push_back(std::move(done));
    // Pairing relies on order: callbacks are queued in the same order as the runs.
    x10_->Run(remainder, devices::ReadX10Setup(profile_, serialPorts_));
}

// Returns true at once when no worker exists.
bool Phone::WaitForX10(std::chrono::milliseconds timeout) {
    return !x10_ || x10_->WaitUntilIdle(timeout);
}

// Tones play with the play device as set at handling time. Every other notice takes the oldest
// waiting callback, if any. An empty status skips the status line, but done is still called with
// it.
void Phone::handleX10Notices() {
    for (const X10Notice& notice : x10Notices_.drain()) {
        if (notice.kind == X10Notice::Kind::Tone) {
            face_.Tone(notice.hz, notice.ms, settings_.playDevice);
            continue;
        }
        std::function<void(const QString&)> done;
        if (!x10Waiting_.empty()) {
            done = std::move(x10Waiting_.front());
            x10Waiting_.pop_front();
        }
        // An action cut short at exit has nothing to say.
        if (!notice.status.isEmpty()) {
            showStatus(notice.status);
        }
        if (done) {
            done(notice.status);
        }
    }
}

// Copies the option bits into flags; for example, with only the X10 bit set, only x10 is true
// among the four bit flags.
ActionSwitches Phone::actionSwitches() const {
    const int options = settings_.others;
    ActionSwitches switches;
    switches.monitoring = (options & storage::option::kMonitoredEvents) != 0;
    switches.x10 = (options & storage::option::kX10) != 0;
    switches.applications = (options & storage::option::kApplications) != 0;
    switches.infrared = (options & storage::option::kInfrared) != 0;
    switches.beep = settings_.beep;
    switches.debug = state_.DebugMode;
    return switches;
}

// The lambdas capture this, and each reads settings_.playDevice when it is called, not when it is
// built.
ActionServices Phone::actionServices() {
    ActionServices services;
    services.runX10 = [this](const QString& remainder, std::function<void(const QString&)> done) {
        RunX10Action(remainder, std::move(done));
    };
    services.beeps = [this](std::vector<std::pair<int, int>> tones) {
        face_.Tones(std::move(tones), settings_.playDevice);
    };
    services.playSound = [this](const QString& path, SoundKind kind) {
        face_.PlaySound(path, kind, settings_.playDevice);
    };
    services.startProgram = [this](const QStringList& arguments, bool captureOutput) {
        const desktop::StartedProgram started =
            desktop::StartDetached(arguments, options_.dataFolder, captureOutput);
        // Its output is read on the counters' tick, which the face starts.
        if (started.outputFd >= 0) {
            face_.Refresh();
        }
        return started;
    };
    services.log = [this](const QString& line) {
        statusLog_.WriteRecord(loop_.now().time(), line);
    };
    return services;
}

// When the outcome is pending, shown was handed to Execute, and the X10 path calls it later.
// Otherwise shown gets the status, even when it is empty.
void Phone::ExecuteAction(const QString& action, std::function<void(const QString&)> shown) {
    windowThread_.assertWindowThread();
    // An X10 command tells shown itself, when the controller answered.
    const ActionOutcome outcome = actions_.Execute(action, shown);
    if (outcome.pending) {
        return;
    }
    if (!outcome.status.isEmpty()) {
        showStatus(outcome.status);
    }
    if (shown) {
        shown(outcome.status);
    }
}

// Returns true when any event ran, even one with an empty status. Statuses are shown in turn, so
// the last non-empty one stays on the status line.
bool Phone::runCallerIdEvents(const QString& displayText) {
    bool ran = false;
    for (const ActionOutcome& outcome : actions_.RunCallerIdEvents(displayText)) {
        ran = true;
        if (!outcome.status.isEmpty()) {
            showStatus(outcome.status);
        }
    }
    return ran;
}

// Only a string exactly one character longer than kDtmfTrigger goes on, and only its last
// character reaches the events. The statuses are returned, not shown.
QStringList Phone::RunDtmfEvents(const QString& dtmf) {
    QStringList shown;
    if (dtmf.size() != kDtmfTrigger.size() + 1) {
        return shown;
    }
    for (const ActionOutcome& outcome : actions_.RunDtmfEvents(dtmf.back())) {
        if (!outcome.status.isEmpty()) {
            shown << outcome.status;
        }
    }
    return shown;
}

// Once the queue is cleared, X10 notices still queued find no callback; a non-empty status is
// still shown.
void Phone::stopDevices() {
    x10_.reset();
    // Actions cut short report nothing: nobody waits for them any more.
    x10Waiting_.clear();
    phoneRemote_.Stop();
}

// serverDown is true only for a default server in 1..kServerCount whose light is Overdue; a server
// of 0 is never used as an index.
devices::PhoneFace Phone::phoneFace() const {
    const FunctionPanel& panel = keypad_.panel();
    devices::PhoneFace face;
    face.displayText = state_.DisplayText;
    face.server = state_.window.ServerLabel;
    const int server = state_.DefaultServer;
    face.serverDown = server >= 1 && server <= kServerCount &&
                      state_.window.ServerLights[size_t(server)] == ServerLight::Overdue;
    face.leftButton = texts_.LoadText(panel.left);
    face.rightButton = texts_.LoadText(panel.right);
    return face;
}

void Phone::UpdatePhoneDisplay() {
    if (state_.PhoneOptionOn) {
        phoneRemote_.UpdatePhoneDisplay();
    }
}

// Each report refreshes the face, even a Key report that was ignored. A link coming up clears the
// label that a PhoneType report set.
void Phone::handlePhoneReports() {
    using Kind = devices::PhoneLinkReport::Kind;
    for (const devices::PhoneLinkReport& report : phoneRemote_.TakeReports()) {
        switch (report.kind) {
            case Kind::Status: {
                QString text = texts_.LoadText(report.status);
                if (!report.detail.isEmpty()) {
                    text += QLatin1Char(' ') + report.detail;
                }
                showStatus(text);
                break;
            }
            case Kind::PhoneType:
                state_.window.DisplayLabel =
                    texts_.LoadText(Text::GsmPhoneType) + QStringLiteral("\r\n") + report.model;
                break;
            case Kind::Up:
                state_.PhoneLinkUp = true;
                state_.window.DisplayLabel.clear();
                break;
            case Kind::Down:
                state_.PhoneLinkUp = false;
                break;
            case Kind::Key:
                // Keys count only while the option is on and the link up.
                if (state_.PhoneOptionOn && state_.PhoneLinkUp) {
                    pressPhoneKey(report.key);
                    UpdatePhoneDisplay();
                }
                break;
        }
        face_.Refresh();
    }
}

// CloseAccessory and None do nothing.
void Phone::pressPhoneKey(const devices::PhoneKey& key) {
    using A = devices::PhoneKeyAction;
    switch (key.action) {
        case A::VolumeUp:
            face_.WindowKeyPressed(WindowKey::VolumeUp);
            break;
        case A::VolumeDown:
            face_.WindowKeyPressed(WindowKey::VolumeDown);
            break;
        case A::LeftButton:
        case A::RightButton:
            pressFunctionButton(key.action == A::LeftButton ? 0 : 1);
            break;
        case A::PreviousServer:
            SelectPreviousServer();
            break;
        case A::NextServer:
            SelectNextServer();
            break;
        case A::RestoreWindow:
            face_.WindowKeyPressed(WindowKey::Restore);
            break;
        case A::Keypad:
            keypad_.KeypadKey(key.keypadKey);
            break;
        case A::CloseAccessory:
        case A::None:
            break;
    }
}

// A disabled button is ignored; an enabled one is pressed and released at once.
void Phone::pressFunctionButton(int button) {
    const FunctionPanel& panel = keypad_.panel();
    if (button == 0 ? panel.leftEnabled : panel.rightEnabled) {
        keypad_.FunctionButton(button);
        keypad_.FunctionButtonReleased();
    }
}

}  // namespace pelora::core
