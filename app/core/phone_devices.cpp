// The phone's options and its X10 controller.
#include "phone.h"

namespace pelora::core {

void Phone::SetOption(int bit, bool on) {
    const bool was = (settings_.others & bit) != 0;
    settings_.others = on ? (settings_.others | bit) : (settings_.others & ~bit);
    profile_.writeInt(storage::section::kGeneral, storage::key::kOthers, settings_.others);
    applyOptions();
    if (bit == storage::option::kBluetoothPhone && on != was) {
        if (on) {
            state_.requests.PhoneInitRequest.raise();
        } else {
            phoneLink_.DisconnectPhone();
        }
    }
    face_.Refresh();
}

void Phone::ToggleOption(int bit) {
    SetOption(bit, (settings_.others & bit) == 0);
}

void Phone::showStatus(const QString& text) {
    loop_.status().text = text;
    loop_.status().age = 0;
    face_.StatusLine(text);
}

void Phone::RunX10Action(const QString& remainder) {
    if ((settings_.others & storage::option::kX10) == 0) {
        return;
    }
    {
        const std::lock_guard lock(x10Mutex_);
        x10Texts_ = texts_;
        x10PlayDevice_ = settings_.playDevice;
    }
    if (!x10_) {
        devices::X10Services services;
        services.loadText = [this](int baseId) {
            const std::lock_guard lock(x10Mutex_);
            return x10Texts_.LoadText(baseId);
        };
        services.tone = [this](int hz, int ms) {
            QString device;
            {
                const std::lock_guard lock(x10Mutex_);
                device = x10PlayDevice_;
            }
            face_.Tone(hz, ms, device);
        };
        x10_ = std::make_unique<devices::X10Worker>(std::move(services),
                                                    [this](const QString& status) {
                                                        {
                                                            const std::lock_guard lock(x10Mutex_);
                                                            x10Reports_.push_back(status);
                                                        }
                                                        face_.Wake();
                                                    });
    }
    // The settings file is read here, on the thread that owns it; the
    // worker gets what it needs.
    x10_->Run(remainder, devices::ReadX10Setup(profile_, serialPorts_));
}

bool Phone::WaitForX10(std::chrono::milliseconds timeout) {
    return !x10_ || x10_->WaitUntilIdle(timeout);
}

void Phone::showX10Reports() {
    std::vector<QString> reports;
    {
        const std::lock_guard lock(x10Mutex_);
        reports.swap(x10Reports_);
    }
    for (const QString& status : reports) {
        // An action cut short at exit has nothing to say.
        if (!status.isEmpty()) {
            showStatus(status);
        }
    }
}

void Phone::stopX10() {
    x10_.reset();
}

}  // namespace pelora::core
