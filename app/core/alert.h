// The incoming-call alert: one pass per ringing event and per 5-second
// tick. An outgoing call hears the ringback; an incoming call brings the
// window forward, runs the caller checks (monitored caller IDs, the
// auto-answer rule) once, and otherwise rings on the chosen device.
#pragma once

#include <QString>
#include <functional>

#include "appstate.h"
#include "devices/handsetlibrary.h"
#include "engineapi.h"
#include "keypad.h"
#include "storage/settings.h"

namespace pelora::core {

enum class DisplayBackground { Default, Ringing, Rung };  // light cyan, yellow, cyan

// What the alert asks of the sounds and of the window.
class AlertOutput {
public:
    virtual ~AlertOutput() = default;
    virtual void PlayRingback(const QString& playDevice) = 0;
    virtual void PlayRingFile(const QString& ringDevice) = 0;
    // Why the ring file cannot sound (no ring file, no soundfont); empty
    // when it can.
    virtual QString RingFileProblem() { return {}; }
    // Tone pairs on the ring device while keepRinging() holds (asked from
    // the sound thread).
    virtual void RingBurst(const QString& ringDevice, std::function<bool()> keepRinging) = 0;
    virtual void StopSounds() = 0;
    // Restores a minimised window unless monitoring is on; applies the
    // always-on-top choice without moving the window.
    virtual void BringForward(bool restore) = 0;
    virtual void SetDisplayBackground(DisplayBackground background) = 0;
    virtual void ShowRingVolume(bool shown) = 0;
};

// No window, no sound.
class SilentAlertOutput final : public AlertOutput {
public:
    void PlayRingback(const QString&) override {}
    void PlayRingFile(const QString&) override {}
    void RingBurst(const QString&, std::function<bool()>) override {}
    void StopSounds() override {}
    void BringForward(bool) override {}
    void SetDisplayBackground(DisplayBackground) override {}
    void ShowRingVolume(bool) override {}
};

// The caller number inside the display text (NumberOf); without a "<", the
// whole text but its last character.
QString CallerNumberOf(const QString& displayText);

class Alert {
public:
    Alert(AppState& state, const storage::GeneralSettings& settings, Keypad& keypad,
          EngineApi& engine, devices::HandsetLibrary& handset, AlertOutput& output,
          std::function<QString()> phonebookText)
        : state_(state),
          settings_(settings),
          keypad_(keypad),
          engine_(engine),
          handset_(handset),
          output_(output),
          phonebookText_(std::move(phonebookText)) {}

    void RingAlert();
    void StopRinging();
    // The codec label shows the codec of the call last reported; it flashes
    // when that is not the preferred one.
    void ShowCallCodec();
    // At start-up: when calls would ring with the ring file and it cannot
    // sound, says why (once a run), before the first call misses it.
    void CheckRingFile();
    // timerRing, 5 s: another pass while the call rings.
    void RingTick();

    // A problem the user should know of: shown and logged by the phone.
    std::function<void(const QString& text)> tellProblem = [](const QString&) {};

    // The monitored caller-ID rules; true when one ran.
    std::function<bool(const QString& displayText)> runCallerIdEvents = [](const QString&) {
        return false;
    };

private:
    bool autoAnswer(int callNo);
    bool fromConfiguredServer(int callNo);
    // The output's ring file problem, told the first time there is one.
    QString ringFileProblem();

    AppState& state_;
    const storage::GeneralSettings& settings_;
    Keypad& keypad_;
    EngineApi& engine_;
    devices::HandsetLibrary& handset_;
    AlertOutput& output_;
    std::function<QString()> phonebookText_;
    // The ring file's problem has been told (once per run).
    bool ringProblemTold_ = false;
};

}  // namespace pelora::core
