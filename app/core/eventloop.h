// The user-interface loop: each tick serves the requests that the handling
// of an engine event (or start-up, or dialing) raised, in a fixed order, and
// clears each after its work.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

#include "appstate.h"
#include "desktop/language.h"
#include "storage/calllist.h"
#include "storage/statuslog.h"

namespace pelora::core {

// What the loop asks of the rest of the program: windows, sounds, devices.
class LoopActions {
public:
    virtual ~LoopActions() = default;
    virtual void ConnectPhone() {}
    virtual void SetFunctionButtons(int state) = 0;
    virtual void RegistrationPass() {}
    virtual void DrawLevelMeters(int input, int output) = 0;
    virtual void RingAlert() {}
    virtual void StopRinging() {}
    virtual void ShowCallCodec() {}
    virtual void UpdateMessageSummary() {}
    virtual void ShowDisplay() = 0;
    virtual void UpdatePhoneDisplay() {}
    virtual void DialServer() {}
    virtual void SelectCall(int /*callNo*/) {}
    // The monitored DTMF rules; returns the texts to show.
    virtual QStringList RunDtmfEvents(const QString& /*dtmf*/) { return {}; }
};

// The status line and what the loop shows beside it.
struct StatusModel {
    QString text;     // txtStatusBar
    QString tooltip;  // its tooltip
    int age = 0;      // StatusAge: ticks of the flash timer since it changed
    QString missedTooltip;
    bool debugWritten = false;  // lblDebug turns green after a log write
};

class EventLoop {
public:
    EventLoop(AppState& state, LoopActions& actions, const desktop::Localization& texts,
              storage::CallList& calls, storage::StatusLog& log)
        : state_(state), actions_(actions), texts_(texts), calls_(calls), log_(log) {}

    // One pass over the requests (timerExecute).
    void tick();

    StatusModel& status() { return status_; }
    bool monitoredEvents = false;  // option bit 64
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

private:
    void handleText();
    // An engine message in the status line (when shown) and the status log.
    void showEngineStatus(const QString& message, bool shown);
    void handleCallLog(const CallLogEntry& entry);

    AppState& state_;
    LoopActions& actions_;
    const desktop::Localization& texts_;
    storage::CallList& calls_;
    storage::StatusLog& log_;
    StatusModel status_;
    std::optional<Text> lastMessage_;  // the engine's last message
};

}  // namespace pelora::core
