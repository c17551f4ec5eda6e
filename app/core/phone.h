// The telephony core of the program: start-up, the engine and its callbacks,
// the event loop, call control and registration supervision. It owns no
// widget; a face shows what it decides and presses what the user presses.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

#include "appstate.h"
#include "callbacks.h"
#include "commandline.h"
#include "desktop/language.h"
#include "devices/handsetlibrary.h"
#include "devices/phonelink.h"
#include "engineapi.h"
#include "enginelibrary.h"
#include "eventloop.h"
#include "registration.h"
#include "storage/calllist.h"
#include "storage/datafolder.h"
#include "storage/phonebook.h"
#include "storage/profile.h"
#include "storage/settings.h"
#include "storage/statuslog.h"

namespace pelora::core {

// What a face does for the core.
class Face {
public:
    virtual ~Face() = default;
    virtual void SetFunctionButtons(int /*state*/) {}
    virtual void ShowDisplay(const QString& /*text*/, const QString& /*extraLine*/) {}
    virtual void DrawLevelMeters(int /*input*/, int /*output*/) {}
    virtual void RingAlert() {}
    virtual void StopRinging() {}
    virtual void Splash(const QString& /*text*/) {}
    virtual void StatusLine(const QString& /*text*/) {}
    // A message before the program ends (no sound device, no engine).
    virtual void Fatal(const QString& /*text*/) {}
    // Asks the user-interface thread to run the core's ExecuteTick soon.
    // Called from the engine's thread; must only post.
    virtual void Wake() {}
};

class Phone : private LoopActions {
public:
    struct Options {
        QString programFolder;  // where the engine library is looked for
        QString dataFolder;
        QStringList arguments;  // the command line without the program name
        QString version = QStringLiteral("0.1.0");
        // The peripherals; none when not given.
        devices::HandsetLibrary* handset = nullptr;
        devices::PhoneLink* phoneLink = nullptr;
        // Where the handset library sends its notices (the main window).
        devices::HandsetListener* handsetListener = nullptr;
    };

    Phone(Options options, Face& face);
    ~Phone() override;

    // The start-up sequence. False when the program has to end.
    bool Start();
    // Restarts the engine and runs start-up again (language or registration
    // changed).
    void RestartEngine();
    // Drops the calls and stops the engine before the program ends.
    void Exit();

    // The timers.
    void ExecuteTick();            // timerExecute, and on every wake
    void CountersTick();           // timerCounters, 50 ms
    void CallTimerTick();          // timerCallTImer, 500 ms
    void CheckRegistrationTick();  // timerCheckRegStatus, 5 s

    // Call control.
    void DialServer() override;
    void Answer(int appearance);
    void Reject(int appearance);
    void HangUp();
    // Switches to the other call (SELECT).
    void Select(int appearance);

    // A device-change notice of the desktop; reaches the handset library
    // while handset support is on.
    void ForwardDeviceChange(long first, long second);
    devices::HandsetLibrary& handset() { return handset_; }

    AppState& state() { return state_; }
    const desktop::Localization& texts() const { return texts_; }
    EventLoop& loop() { return loop_; }
    Registrations& registrations() { return registrations_; }
    storage::CallList& callList() { return callList_; }
    const QString& windowTitle() const { return windowTitle_; }
    const storage::GeneralSettings& settings() const { return settings_; }
    bool engineRunning() const { return engineRunning_; }
    const QString& error() const { return error_; }

private:
    // LoopActions: what the event loop asks for.
    void SetFunctionButtons(int state) override;
    void RegistrationPass() override;
    void DrawLevelMeters(int input, int output) override;
    void RingAlert() override;
    void StopRinging() override;
    void UpdateMessageSummary() override;
    void ShowDisplay() override;

    void ConnectPhone() override;

    void loadServers();
    void dialFromCommandLine();
    // Ends the handset library's work before a restart or the exit.
    void releaseHandset();

    Options options_;
    Face& face_;
    devices::NoHandsetLibrary noHandset_;
    devices::NoPhoneLink noPhoneLink_;
    devices::HandsetLibrary& handset_;
    devices::PhoneLink& phoneLink_;
    bool handsetHookInstalled_ = false;
    AppState state_;
    desktop::Localization texts_;
    storage::DataFiles files_;
    storage::ProfileFile profile_;
    storage::CallList callList_;
    storage::Phonebook phonebook_;
    storage::StatusLog statusLog_;
    storage::GeneralSettings settings_;
    EngineLibrary library_;
    EngineApi engine_{library_};
    CallbackContext callbacks_;
    EventLoop loop_{state_, *this, texts_, callList_, statusLog_};
    Registrations registrations_;
    CommandLine commandLine_;
    QString windowTitle_;
    QString error_;
    bool alreadyStarted_ = false;
    bool engineRunning_ = false;
    std::atomic<bool> wakePending_{false};
};

}  // namespace pelora::core
