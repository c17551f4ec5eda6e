// The telephony core of the program: start-up, the engine and its callbacks,
// the event loop, call control and registration supervision. It owns no
// widget; a face shows what it decides and presses what the user presses.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "actions.h"
#include "alert.h"
#include "applicationform.h"
#include "appstate.h"
#include "audioform.h"
#include "callbacks.h"
#include "commandline.h"
#include "desktop/language.h"
#include "devices/handsetlibrary.h"
#include "devices/phonelink.h"
#include "devices/serialports.h"
#include "devices/x10link.h"
#include "dialpreparation.h"
#include "dialrequest.h"
#include "engineapi.h"
#include "engineevents.h"
#include "enginelibrary.h"
#include "eventloop.h"
#include "handsetnotices.h"
#include "hostlookups.h"
#include "keypad.h"
#include "mailbox.h"
#include "monitorform.h"
#include "othersform.h"
#include "phoneremote.h"
#include "registration.h"
#include "registrationform.h"
#include "storage/calllist.h"
#include "storage/datafolder.h"
#include "storage/passwordstore.h"
#include "storage/phonebook.h"
#include "storage/profile.h"
#include "storage/settings.h"
#include "storage/statuslog.h"
#include "storage/textfile.h"
#include "x10form.h"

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
    // The start-up registration pass is over: the splash goes, the window
    // comes.
    virtual void SplashDone() {}
    // Something the window shows changed (function buttons, options, ...).
    virtual void Refresh() {}
    virtual void KeyBeep() {}
    virtual void OpenRegistration() {}
    virtual void WindowKeyPressed(WindowKey /*key*/) {}
    // A handset key: a minimised window comes back, shown and focused.
    virtual void RestoreMinimized() {}
    virtual void StatusLine(const QString& /*text*/) {}
    // The texts changed language (a change chosen during a call took effect).
    virtual void LanguageApplied() {}
    // A message before the program ends (no sound device, no engine).
    virtual void Fatal(const QString& /*text*/) {}
    // A message the user must see although the program goes on (a damaged
    // file was set aside); it must not wait for the user.
    virtual void Notice(const QString& /*text*/) {}
    // Asks the user-interface thread to run the core's ExecuteTick soon.
    // Called from the engine's, the phone link's, the handset's and the X10
    // worker's threads; must only post.
    virtual void Wake() {}
    // A feedback tone on the play device.
    virtual void Tone(int /*hz*/, int /*ms*/, const QString& /*playDevice*/) {}
    // Tones one after the other (frequency, ms) on the play device.
    virtual void Tones(std::vector<std::pair<int, int>> /*tones*/, const QString& /*playDevice*/) {}
    // A sound file an action plays, on the play device.
    virtual void PlaySound(const QString& /*path*/, SoundKind /*kind*/,
                           const QString& /*playDevice*/) {}
};

// What the X10 worker hands the window's thread: a feedback tone, or the
// status text of an action it finished.
struct X10Notice {
    enum class Kind { Tone, Status };
    Kind kind = Kind::Status;
    int hz = 0;  // Tone
    int ms = 0;  // Tone
    QString status;
};

class Phone : private LoopActions, private KeypadActions {
public:
    struct Options {
        QString programFolder;  // where the engine library is looked for
        QString dataFolder;
        QStringList arguments;  // the command line without the program name
        QString version = QStringLiteral("0.1.0");
        // The peripherals; none when not given.
        devices::HandsetLibrary* handset = nullptr;
        devices::PhoneLink* phoneLink = nullptr;
        // The alert's sounds and window effects; none when not given.
        AlertOutput* alertOutput = nullptr;
        // Where serial devices are looked for.
        QString deviceFolder = QStringLiteral("/dev");
        // The desktop's keyring for the servers' passwords; none: the
        // settings file keeps them.
        storage::Keyring* keyring = nullptr;
    };

    Phone(Options options, Face& face);

    // Defines the environment variables the program changes later, before
    // any of its threads runs: adding a variable moves the environment, and
    // a thread reading it meanwhile (the clock's time zone, the audio
    // library) would read freed memory.
    static void PrepareEnvironment();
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
    void RingTick();               // timerRing, 5 s

    // Call control: the engine's operations on calls (call numbers are
    // appearance - 1). The keypad presses them; so may a face.
    void DialServer() override;
    void SendDtmf(char digit) override;
    void StartDtmf(char digit) override;
    void StopDtmf(char digit) override;
    void ToggleHold() override;
    void HangUpCall() override;
    void SelectCall(int callNo) override;
    void AnswerCall(int callNo) override;
    void RejectCall(int callNo) override;
    void TransferCall(int callNo, const QString& target) override;

    // The server buttons: the pressed one becomes the default server and the
    // server of the next call; next and previous skip disabled buttons.
    void SelectServer(int server);
    void SelectNextServer();
    void SelectPreviousServer();
    bool serverEnabled(int server) const;
    // Sets or clears one of the GENERAL/OTHERS option bits, stores it and
    // applies it (the Bluetooth phone connects or disconnects).
    void SetOption(int bit, bool on);
    // Inverts one option bit, as SetOption.
    void ToggleOption(int bit) override;
    int options() const { return settings_.others; }
    // Pauses or resumes the Bluetooth phone (its keys, its display and the
    // reconnection) until the next start; the stored option stays as it is.
    void InvertPhoneOption() {
        state_.PhoneOptionOn = !state_.PhoneOptionOn;
        face_.Refresh();
    }
    // A call request handed over by a later start ("NUMBER/ALIAS?NONCE"):
    // the calls are dropped and the number dialled on the server of that
    // alias. False, with a word in the status line, for a malformed request,
    // a number that is not dialable or an alias no server has.
    bool RemoteRequest(const QString& message);
    // Dials the GENERAL/CALLME dial string; without one, says what to set.
    void CallMe();
    // The settings forms, on the phone's state and settings.
    RegistrationForm registrationForm() {
        return RegistrationForm(state_, registrations_, profile_, texts_, &lookups_);
    }
    AudioForm audioForm() {
        return AudioForm(settings_, profile_, engine_, state_, texts_, [this](const QString& line) {
            statusLog_.collect(line);
            statusLog_.WriteStatusLog(loop_.now().time());
        });
    }
    OthersForm othersForm() {
        return OthersForm(settings_, profile_, phonebook_, serialPorts_,
                          [this](int bit, bool on) { SetOption(bit, on); });
    }
    X10DeviceForm x10Form() { return X10DeviceForm(profile_); }
    MonitorForm monitorForm() {
        return MonitorForm(profile_, [this] { return settings_.others; });
    }
    ApplicationForm applicationForm() { return ApplicationForm(profile_); }

    // An X10 action ("device name&command word"), run on the X10 worker's
    // thread while X10 is on; its status text reaches the status line.
    // done, when given, also gets the status.
    void RunX10Action(const QString& remainder, std::function<void(const QString&)> done = nullptr);
    // Runs an action ("X10&Lamp&On", "Application&Radio") as a monitored
    // event would. shown gets its status text: at once, or for an X10
    // command when the X10 worker has carried it out.
    void ExecuteAction(const QString& action, std::function<void(const QString&)> shown);
    // Waits until no X10 action runs or waits (tests); false on time-out.
    bool WaitForX10(std::chrono::milliseconds timeout);
    // Waits until the phone link has no work queued (tests).
    bool WaitForPhoneLink(std::chrono::milliseconds timeout) {
        return phoneRemote_.WaitUntilIdle(timeout);
    }
    // Started programs whose output is still to be read (CountersTick).
    bool readingProgramOutput() const { return actions_.watchedPrograms() > 0; }
    const devices::SerialPorts& serialPorts() const { return serialPorts_; }
    // After the audio form's OK: the codec label shows the preferred codec.
    void PreferredCodecChanged();
    // Mute belongs to the current call: the silence threshold 0 keeps the
    // microphone's audio from being sent while that call is the engine's;
    // otherwise the configured threshold holds. Every call starts unmuted.
    void SetMute(bool on);
    // Whether the engine holds the microphone muted now.
    bool muted() const { return engineMuted_; }
    // Before a restart from the registration form: calls end first.
    void DropAllCalls();

    // Stores the language (0..11) and restarts the engine with it.
    // Changes the language and restarts the engine; during a call the
    // change waits until the last call has ended.
    void ChooseLanguage(int index);
    std::optional<int> pendingLanguage() const { return pendingLanguage_; }

    // Memory keys, "MEM" and the entries the list windows hand over.
    DialPreparation& dialPreparation() { return dial_; }
    // The aliases of the servers, as the list windows show them.
    ServerAliases serverAliases() const;
    // The missed-calls indicator stops flashing and its count returns to 0
    // (the missed calls have been looked at).
    void ClearMissedCalls();
    // A list window opens: a number typed but not dialled leaves the
    // display. A call's display stays.
    void ClearIdleDisplay();

    // The Debug label: a right click switches debug mode, a click with only
    // Shift or only Ctrl deletes the status log.
    void ToggleDebugMode();
    void DeleteDebugLog();
    const CommandLine& commandLine() const { return commandLine_; }

    // timerFlash, 300 ms: status line ageing and the flashing phase.
    void FlashTick();
    // Whether an indicator is yellow now (its bit set, the phase on).
    bool indicatorLit(int bit) const;
    bool flashPhaseShown() const { return shownPhase_; }

    // A device-change notice of the desktop; reaches the handset library
    // while handset support is on.
    void ForwardDeviceChange(long first, long second);
    devices::HandsetLibrary& handset() { return handset_; }
    // A key of the handset: presses it while a handset is present; returns
    // its name (empty for an unknown code or no handset).
    QString HandsetKeyAction(int code);
    Keypad& keypad() { return keypad_; }
    Alert& alert() { return alert_; }
    const storage::ProfileFile& profile() const { return profile_; }
    storage::Phonebook& phonebook() { return phonebook_; }

    AppState& state() { return state_; }
    EngineEventHandler& eventHandler() { return handler_; }
    const desktop::Localization& texts() const { return texts_; }
    EventLoop& loop() { return loop_; }
    Registrations& registrations() { return registrations_; }
    const HostLookups& hostLookups() const { return lookups_; }
    storage::CallList& callList() { return callList_; }
    const QString& windowTitle() const { return windowTitle_; }
    QString versionText() const { return options_.version + QLatin1Char('g'); }
    const storage::GeneralSettings& settings() const { return settings_; }
    bool engineRunning() const { return engineRunning_; }
    const QString& error() const { return error_; }
    const QString& dataFolder() const { return options_.dataFolder; }

private:
    // LoopActions: what the event loop asks for.
    void SetFunctionButtons(int state) override;
    void RegistrationPass() override;
    void DrawLevelMeters(int input, int output) override;
    void RingAlert() override;
    void ShowCallCodec() override;
    void StopRinging() override;
    void UpdateMessageSummary() override;
    void ShowDisplay() override;
    QStringList RunDtmfEvents(const QString& dtmf) override;

    void ConnectPhone() override;
    void UpdatePhoneDisplay() override;

    // KeypadActions.
    void PlaceCall() override { DialServer(); }
    void KeyBeep() override { face_.KeyBeep(); }
    void OpenRegistration() override { face_.OpenRegistration(); }
    void PanelChanged() override { face_.Refresh(); }
    void Key(WindowKey key) override { face_.WindowKeyPressed(key); }
    QString PhonebookText() const override { return phonebook_.text(); }
    void MemoryDigit(int key) override { dial_.MemoryDigit(key); }

    void loadServers();
    // A password the keyring was asked for at start-up, or none.
    void passwordArrived(int server, const QString& account,
                         const std::optional<QString>& password);
    void tellNoPassword(int server);
    void tellPasswordPlace(storage::PasswordStore::Place place);
    // Says once per start when servers want encryption the engine lacks.
    void tellMissingEncryption();
    // The option bits' effects on the state and the loop.
    void applyOptions();
    // DisplayText, with the extra line below it, onto the display.
    void showDisplay(const QString& extraLine);
    void dialFromCommandLine();
    // The first server 1..8 with this alias (letter case aside); 0 for none.
    int serverNamed(const QString& alias) const;
    void refuseRemoteCommand();
    // Shows each new problem with the user's files once and logs it.
    void tellFileProblems();
    // The text in the status line, aged from now.
    void showStatus(const QString& text);
    // The X10 worker's tones and reports, in the order the actions ran.
    void handleX10Notices();
    // The monitored caller rules for a ringing call; true when one ran.
    bool runCallerIdEvents(const QString& displayText);
    ActionSwitches actionSwitches() const;
    ActionServices actionServices();
    // The phone link's reports: status texts, the link's state, keys.
    void handlePhoneReports();
    void pressPhoneKey(const devices::PhoneKey& key);
    // What the GSM phone mirrors of the window.
    devices::PhoneFace phoneFace() const;
    // Ends the peripherals' threads before the program ends.
    void stopDevices();
    void applyLanguage(int index);
    // Gives the engine the current call's mute, when that changed.
    void applyMute();
    // Ends the handset library's work before a restart or the exit.
    void releaseHandset();
    // The handset's notices: plugging, keys, mute buttons, problems.
    void handleHandsetNotices();
    void handsetPlugged(const QString& soundCard);
    // A function button pressed as with the mouse: only while enabled.
    void pressFunctionButton(int button);

    // The thread the phone was built on, the window's: its commands run
    // there only; other threads reach it through its mailboxes.
    WindowThread windowThread_;
    Options options_;
    Face& face_;
    devices::NoHandsetLibrary noHandset_;
    PhoneRemote phoneRemote_{{[this] { return serialPorts_.DevicePath(settings_.bluetoothPort); },
                              [this] { return phoneFace(); }, [this] { face_.Wake(); }}};
    devices::HandsetLibrary& handset_;
    HandsetNotices handsetNotices_{[this] { face_.Wake(); }};
    devices::PhoneLink& phoneLink_;
    bool handsetHookInstalled_ = false;
    AppState state_;
    desktop::Localization texts_;
    storage::DataFiles files_;
    storage::FileProblems fileProblems_;
    std::optional<int> pendingLanguage_;
    // The server of a first start's link, until the start-up pass is over.
    std::optional<int> linkServer_;
    storage::ProfileFile profile_;
    storage::PasswordStore passwords_;
    devices::SerialPorts serialPorts_;
    storage::CallList callList_;
    storage::Phonebook phonebook_;
    storage::StatusLog statusLog_;
    storage::GeneralSettings settings_;
    EngineLibrary library_;
    EngineApi engine_{library_};
    EngineEventQueue events_;
    EngineEventHandler handler_{state_, statusLog_};
    CallbackContext callbacks_;
    EventLoop loop_{state_, *this, texts_, callList_, statusLog_};
    Keypad keypad_{state_, *this, loop_.status(), texts_};
    DialPreparation dial_{state_,         keypad_, *this,
                          loop_.status(), texts_,  [this] { return phonebook_.text(); }};
    SilentAlertOutput silentAlert_;
    AlertOutput& alertOutput_;
    Alert alert_{state_,
                 settings_,
                 keypad_,
                 engine_,
                 handset_,
                 alertOutput_,
                 [this] { return phonebook_.text(); }};
    Registrations registrations_;
    HostLookups lookups_{[this] { face_.Wake(); }};
    CommandLine commandLine_;
    bool flashPhase_ = false;
    bool shownPhase_ = false;
    QString windowTitle_;
    QString error_;
    bool alreadyStarted_ = false;
    bool engineRunning_ = false;
    bool engineMuted_ = false;
    int mutedAppearance_ = 0;  // the call whose mute the engine holds
    // Set by the engine thread when it posts a wake, cleared by the tick.
    std::atomic<bool> wakePending_{false};

    // The texts the X10 worker reads, under x10Mutex_, as they were when
    // the last action was asked for (a language change must not race their
    // reading).
    std::mutex x10Mutex_;
    desktop::Localization x10Texts_;
    // What the worker hands this thread, in the order it happened: feedback
    // tones and each action's status. Declared before the worker, whose
    // thread posts here until it ends.
    Mailbox<X10Notice> x10Notices_{[this] { face_.Wake(); }};
    std::unique_ptr<devices::X10Worker> x10_;
    // Who waits for each X10 action's status, in the order they were asked
    // for (the worker reports once per action, in that order).
    std::deque<std::function<void(const QString&)>> x10Waiting_;
    ActionRunner actions_{profile_, texts_, options_.dataFolder,
                          [this] { return actionSwitches(); }, actionServices()};
};

}  // namespace pelora::core
