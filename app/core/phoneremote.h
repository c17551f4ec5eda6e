// The GSM phone as remote control and second display, as the phone core
// sees it: the link's worker does the talking; its reports come back here
// and the core's tick acts on them.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/mailbox.h"
#include "devices/phonelink.h"
#include "devices/phonelinkworker.h"

namespace pelora::core {

class PhoneRemote final : public devices::PhoneLink {
public:
    struct Hooks {
        // The device of the phone's port (GENERAL/BTCOM).
        std::function<QString()> portPath;
        // What the phone should show now.
        std::function<devices::PhoneFace()> face;
        // Asks for a tick soon; called from the worker's thread, must only post.
        std::function<void()> wake;
    };
    explicit PhoneRemote(Hooks hooks) : hooks_(std::move(hooks)), reports_(hooks_.wake) {}
    ~PhoneRemote() override { Stop(); }

    void ConnectPhone() override;
    void DisconnectPhone() override;
    bool ModemLinesOff() override;

    // Mirrors the window onto the phone while the link is up.
    void UpdatePhoneDisplay();
    // The reports that arrived since the last call, in order.
    std::vector<devices::PhoneLinkReport> TakeReports();
    // Ends the link's work (before the program ends).
    void Stop();
    // Waits until the link has no work queued (tests).
    bool WaitUntilIdle(std::chrono::milliseconds timeout);

private:
    devices::PhoneLinkWorker& worker();

    Hooks hooks_;
    // Declared before the worker, whose thread posts here until it ends.
    Mailbox<devices::PhoneLinkReport> reports_;
    std::unique_ptr<devices::PhoneLinkWorker> worker_;
};

}  // namespace pelora::core
