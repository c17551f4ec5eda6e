/*
 * Runs the program's telephony core: the constructor wires storage, peripherals, the engine and
 * the event loop together through callbacks, and Start loads settings and servers, brings up the
 * engine and raises the start-up request. Events from the engine's callbacks reach the window
 * thread through a queue, and a single posted wake makes ExecuteTick drain it, handling each event
 * and ticking the loop before the next. Call control, server choice, mute and language changes all
 * act on the shared AppState and reach the face through Refresh or its other methods.
 * RestartEngine stops the engine and runs Start again, and after that the command line's switches
 * no longer apply.
 */
#include "phone.h"

#include <stdlib.h>

#include "audiodevices.h"
#include "automation.h"
#include "callcontrol.h"
#include "devices/serialports.h"
#include "devices/x10devices.h"
#include "storage/configcodec.h"
#include "storage/textfile.h"

namespace pelora::core {

namespace {
// Both values go only to engine_.Initialize in Start.
constexpr int kPortableAudio = 1;
constexpr int kCalls = 2;
// Flash ticks a status text stays (about 6 s).
constexpr int kStatusLifetime = 20;
// The tooltip text ClearMissedCalls leaves on the missed-calls indicator.
const QString kNoMissedCalls = QStringLiteral("You have no missed call(s)");
const QString kLanguageAfterCall = QStringLiteral("The language changes when the call has ended.");
const QString kMuteEndedWithCall =
    QStringLiteral("The mute ended with its call: the microphone is on.");
// A running phone's shortest number from a link.
constexpr qsizetype kShortestRemoteNumber = 2;
// An engine library from before encryption takes no mode at all.
const QString kNoEncryptionInEngine =
    QStringLiteral("This engine library cannot encrypt: every call goes on in clear.");
// The one status text for every refused call request, whether it came from the command line or
// from a link.
const QString kInvalidRemoteCommand = QStringLiteral("Invalid parameter for the remote command!");
}  // namespace

// When Options leaves a peripheral null, a member default (noHandset_, phoneRemote_, silentAlert_)
// is used instead. Each default is declared before the reference bound to it, so it already exists
// when that reference binds. The registration lambdas only forward to engine_.
Phone::Phone(Options options, Face& face)
    : options_(std::move(options)),
      face_(face),
      handset_(options_.handset ? *options_.handset : noHandset_),
      phoneLink_(options_.phoneLink ? *options_.phoneLink : phoneRemote_),
      files_(storage::DataFiles::in(options_.dataFolder)),
      profile_(files_.config),
      passwords_(profile_, options_.keyring,
                 [this](storage::PasswordStore::Place place) { tellPasswordPlace(place); }),
      serialPorts_(profile_, options_.deviceFolder),
      callList_(files_.callList),
      phonebook_(files_.phonebook),
      statusLog_(files_.statusLog),
      alertOutput_(options_.alertOutput ? *options_.alertOutput : silentAlert_),
      registrations_(
          state_, texts_,
          [this](const QString& user, const QString& password, const QString& host) {
              engine_.Register(user, password, host);
          },
          [this](const QString& host, int mode) { engine_.SetEncryption(host, mode); },
          [this](const QString& host, bool required) { engine_.SetCallTokens(host, required); }) {
    PrepareEnvironment();  // before the engine's thread starts
    registrations_.passwords = &passwords_;
    // The profile, the call list and the phonebook all report into fileProblems_, which
    // tellFileProblems empties in Start and on every tick.
    profile_.setProblems(&fileProblems_);
    // A settings file with none of these is another program's, or junk.
    profile_.setKnownSections({storage::section::kGeneral, storage::section::kRegistration,
                               devices::kX10Section, devices::kSerialPortsSection,
                               kMonitoringSection, kApplicationSection});
    callList_.setProblems(&fileProblems_);
    phonebook_.setProblems(&fileProblems_);
    // The callbacks' queue is events_, the one ExecuteTick drains.
    callbacks_.queue = &events_;
    callbacks_.callStatePeer = [this] { return engine_.CallStatePeer(); };
    alert_.runCallerIdEvents = [this](const QString& displayText) {
        return runCallerIdEvents(displayText);
    };
    // A problem the alert reports is written to the status log with the loop's clock and is also
    // shown in the status line.
    alert_.tellProblem = [this](const QString& text) {
        statusLog_.WriteRecord(loop_.now().time(), text);
        showStatus(text);
    };
    // exchange returns the old flag, so only the first wake since the last tick reaches the face.
    callbacks_.wake = [this] {
        // One wake per burst of events; the tick takes them all.
        if (!wakePending_.exchange(true)) {
            face_.Wake();
        }
    };
}

// Passing 0 as the third argument leaves a value already in the environment untouched; Start later
// overwrites the latency with the configured one.
void Phone::PrepareEnvironment() {
    // Values set later replace these in place.
    ::setenv("PA_MIN_LATENCY_MSEC", "0", 0);
    // No sound library may start a JACK server to list its devices.
    ::setenv("JACK_NO_START_SERVER", "1", 0);
}

Phone::~Phone() {
    // The handset's thread talks to this phone: it ends first.
    handset_.Close();
    stopDevices();
    // Clears the callback context installed in Start, once the handset and the devices have
    // stopped.
    SetCallbackContext(nullptr);
}

bool Phone::Start() {
    windowThread_.assertWindowThread();
    // The command line's switches hold for the first start only.
    state_.DebugMode = false;
    state_.HandsetEnabled = false;
    state_.NoEngineThread = false;
    // The version "0.1.0" gives "0.1.0g". This text is written to the profile and forms the title
    // "PELORA v0.1.0g(" plus the language code plus ")".
    const QString versionText = options_.version + QLatin1Char('g');
    // The stored language; only a choice in the Language menu writes it.
    texts_.setLanguageIndex(
        profile_.readInt(storage::section::kGeneral, storage::key::kLanguage, 0));
    windowTitle_ = QStringLiteral("PELORA v") + versionText + QLatin1Char('(') +
                   texts_.LoadText(Text::LanguageCode) + QLatin1Char(')');
    // Only the first Start parses the arguments. A restart gets an empty CommandLine, so
    // dialFromCommandLine returns at once and the debug, handset and engine-thread switches stay
    // off.
    if (!alreadyStarted_) {
        commandLine_ = ParseCommandLine(options_.arguments);
        if (commandLine_.debugMode) {
            state_.DebugMode = true;
            face_.StatusLine(QStringLiteral("Debug mode enabled"));
        }
        state_.HandsetEnabled = commandLine_.handsetEnabled;
        state_.NoEngineThread = commandLine_.noEngineThread;
        // Saves cut short by a crash leave their temporary files behind.
        storage::removeStaleTemporaryFiles(options_.dataFolder,
                                           storage::DataFiles::rewrittenNames());
    } else {
        commandLine_ = CommandLine{};
    }
    face_.Splash(QStringLiteral("Load config ..."));
    // Set before anything below can fail, so any later Start counts as a restart.
    alreadyStarted_ = true;

    callList_.load();
    phonebook_.load();
    profile_.writeText(storage::section::kGeneral, storage::key::kVersion, versionText);

    settings_ = storage::ReadGeneralSettings(profile_);
    // Problems met while loading the call list, the phonebook and the settings are told before the
    // engine starts.
    tellFileProblems();
    state_.LevelMetersOn = settings_.levelMeters;
    applyOptions();
    state_.setRegType(settings_.regType);
    registrations_.directoryHost = settings_.directoryHost;
    ::setenv("PA_MIN_LATENCY_MSEC", QByteArray::number(settings_.latency).constData(), 1);

    // Each failure below reports through face_.Fatal, keeps the text for error() and returns
    // false. Once Initialize has run, a missing sound device also shuts the engine down again.
    if (!library_.load(options_.programFolder)) {
        error_ = library_.error();
        face_.Fatal(error_);
        return false;
    }
    engine_.Initialize(kPortableAudio, kCalls);
    if (engine_.failed()) {
        error_ = engine_.error();
        face_.Fatal(error_);
        return false;
    }
    // The engine echoes its texts on the terminal in debug mode only; a
    // restart, which ends debug mode, ends the echo too.
    if (state_.DebugMode) {
        engine_.EnableDebug();
    } else {
        engine_.DisableDebug();
    }
    if (!SelectAudioDevices(engine_, profile_, settings_)) {
        error_ = texts_.LoadText(Text::NoSoundDevice) + QLatin1Char('\n') +
                 texts_.LoadText(Text::ProgramWillClose);
        face_.Fatal(error_);
        engine_.Shutdown();
        return false;
    }
    engine_.SetFormats(settings_.preferredFormat, settings_.allowedFormats);
    engine_.SetSilenceThreshold(settings_.silenceThreshold);
    // A freshly initialized engine is unmuted, so the mute bookkeeping is reset to match.
    engineMuted_ = false;
    mutedAppearance_ = 0;
    engine_.SetLevelReports(settings_.levelMeters);
    // The filter bits are denoise 1, gain control 2 and echo cancel 4; denoise plus echo cancel
    // gives 1 + 4 = 5.
    engine_.SetFilters((settings_.denoise ? 1 : 0) + (settings_.gainControl ? 2 : 0) +
                       (settings_.echoCancel ? 4 : 0));
    // The context is set before the engine is given its callbacks, so it is in place when one
    // fires.
    SetCallbackContext(&callbacks_);
    engine_.SetEventCallback();
    engine_.SetClientCallbacks(LevelsCallback, TextCallback, CallStateCallback,
                               RegistrationCallback);
    engine_.SetAccountRegistrationCallback(AccountRegistrationCallback);

    // Runs after RegType has been set from the settings, because loadServers clears the bits of
    // unconfigured servers from it.
    loadServers();
    // The modes hold for what the engine does from here on: the
    // registration pass and every call come after.
    registrations_.TellEncryption();
    registrations_.TellCallTokens();
    tellMissingEncryption();
    alert_.CheckRingFile();
    state_.SelectedServer = state_.DefaultServer;
    // Until a call names its server, calls belong to the default one (a
    // call-list line never names server 0).
    if (state_.CallServer == 0) {
        state_.CallServer = state_.DefaultServer;
    }
    state_.window.ServerLabel = state_.ServerTable[state_.DefaultServer].Alias;
    // The keys' tooltips name the servers' aliases.
    dial_.FillMemoryKeys();
    engine_.SetCallerID(settings_.callerName, settings_.callerNumber);
    state_.CurrentAppearance = 0;
    state_.window.CurrentCallLabel = QStringLiteral("N");
    keypad_.reset();
    keypad_.setKeyMap(KeyMap::Parse(settings_.keyMap));
    keypad_.setPreferredFormat(settings_.preferredFormat);
    // Asked by the keypad when needed; true while at least one server button is enabled.
    keypad_.setAnyServerEnabled([this] {
        for (int n = 1; n <= kServerCount; ++n) {
            if (serverEnabled(n)) {
                return true;
            }
        }
        return false;
    });
    // The ringing and outgoing flags, the call count and appearances 1 and 2 are cleared, so a
    // restart begins with no calls.
    state_.StateRinging = false;
    state_.StateOutgoing = false;

    state_.ActiveCallCount = 0;
    state_.CallAppearances[1].clear();
    state_.CallAppearances[2].clear();
    // Only disconnects and raises the request here; the event loop serves the reconnection later.
    if (state_.PhoneOptionOn) {
        face_.Splash(QStringLiteral("Initialize bluetooth..."));
        phoneLink_.DisconnectPhone();
        state_.requests.PhoneInitRequest.raise();
    }
    SetFunctionButtons(function_state::kIdle);
    // Served by a later loop tick, not here.
    state_.requests.StartupRequest.raise();
    // With NoEngineThread set, the processing thread is not started and engineRunning_ is not set.
    if (!state_.NoEngineThread) {
        engineRunning_ = engine_.StartProcessingThread() == 0;
    }
    state_.HandsetPresent = false;
    // The handset is registered only with a running engine thread; handsetHookInstalled_ then lets
    // ForwardDeviceChange reach it.
    if (state_.HandsetEnabled && !state_.NoEngineThread) {
        handsetHookInstalled_ = true;
        handset_.Register(&handsetNotices_);
    }
    dialFromCommandLine();
    return true;
}

// Reads every server from one profile snapshot into ServerTable and asks the password store for
// each password. An unconfigured server loses its registration bit: RegType 0b0110 with server 2
// unconfigured becomes 0b0010. The new RegType is stored only when a bit changed.
void Phone::loadServers() {
    int regType = state_.RegType;
    const storage::ProfileText storedText = profile_.snapshot();
    for (int n = 1; n <= kServerCount; ++n) {
        const storage::ServerSettings stored = storage::ReadServerSettings(storedText, n);
        ServerRecord& s = state_.ServerTable[n];
        s.Alias = stored.alias;
        AssignHost(s, n, stored.host, &lookups_);
        s.UserName = stored.userName;
        const QString account = storage::PasswordStore::accountOf(stored);
        // The callback carries the account it was asked for, so passwordArrived can tell whether
        // the server still belongs to that account.
        const auto fetched = passwords_.fetch(
            stored, s.Password, [this, n, account](const std::optional<QString>& password) {
                passwordArrived(n, account, password);
            });
        // Without its password the server waits, and its mark stays.
        s.PasswordPending = fetched != storage::PasswordStore::Fetch::Now;
        // Never means no password will come: the server stays pending and the user is told now
        // rather than through passwordArrived.
        if (fetched == storage::PasswordStore::Fetch::Never) {
            tellNoPassword(n);
        }
        // A password still in the file moves to the keyring.
        passwords_.keep(n, stored);
        s.Context = stored.context;
        s.Encryption = stored.encryption;
        s.CallTokens = stored.callTokens;
        if (s.isConfigured()) {
            state_.window.ServerLights[n] = ServerLight::Configured;
        } else {
            state_.window.ServerLights[n] = ServerLight::Unconfigured;
            regType &= ~(1 << n);
        }
    }
    if (regType != state_.RegType) {
        state_.setRegType(regType);
        profile_.writeInt(storage::section::kGeneral, storage::key::kRegType, regType);
    }
}

void Phone::passwordArrived(int server, const QString& account,
                            const std::optional<QString>& password) {
    ServerRecord& s = state_.ServerTable[server];
    // The user may have typed another password, or changed the account.
    if (!s.PasswordPending || storage::PasswordStore::accountOf(s.UserName, s.Host) != account) {
        return;
    }
    // An empty answer is told like Never in loadServers, and the server stays pending.
    if (!password) {
        tellNoPassword(server);
        return;
    }
    s.Password = *password;
    s.PasswordPending = false;
    // Registrations learns only now that this server has its password.
    registrations_.PasswordArrived(server);
}

void Phone::tellNoPassword(int server) {
    const QString text =
        texts_.LoadText(Text::KeyringGaveNoPassword) + state_.ServerTable[server].Alias;
    statusLog_.WriteRecord(loop_.now().time(), text);
    showStatus(text);
}

void Phone::tellPasswordPlace(storage::PasswordStore::Place place) {
    const QString text =
        texts_.LoadText(place == storage::PasswordStore::Place::Keyring ? Text::PasswordsInKeyring
                                                                        : Text::PasswordsInFile);
    statusLog_.WriteRecord(loop_.now().time(), text);
    showStatus(text);
}

// Stops at the first server that wants encryption, so the text is logged and shown at most once,
// however many servers want it.
void Phone::tellMissingEncryption() {
    for (int n = 1; n <= kServerCount; ++n) {
        if (state_.ServerTable[n].Encryption != storage::encryption::kOff &&
            !engine_.HasEncryption()) {
            // In the log too: the status line may be hidden.
            statusLog_.WriteRecord(loop_.now().time(), kNoEncryptionInEngine);
            showStatus(kNoEncryptionInEngine);
            return;
        }
    }
}

// Surrounding whitespace is ignored. A blank alias returns 0 even when a server's alias is blank,
// and the lowest-numbered match wins.
int Phone::serverNamed(const QString& alias) const {
    const QString name = alias.trimmed();
    for (int n = 1; n <= kServerCount; ++n) {
        if (!name.isEmpty() &&
            state_.ServerTable[n].Alias.compare(name, Qt::CaseInsensitive) == 0) {
            return n;
        }
    }
    return 0;
}

void Phone::refuseRemoteCommand() {
    showStatus(kInvalidRemoteCommand);
}

// The number must pass DialableNumber and the alias must name a server, or the request is refused.
// The server is kept in linkServer_ so that RegistrationPass can restore SelectedServer after the
// start-up pass has chosen the default.
void Phone::dialFromCommandLine() {
    if (commandLine_.urlNumber.isEmpty()) {
        return;
    }
    const std::optional<QString> number = DialableNumber(commandLine_.urlNumber);
    const int server = number ? serverNamed(commandLine_.urlAlias) : 0;
    if (server == 0) {
        refuseRemoteCommand();
        return;
    }
    state_.DialNumber = *number;
    state_.DisplayText = *number;
    state_.SelectedServer = static_cast<int16_t>(server);
    linkServer_ = server;
    // The dial itself waits until the loop serves this request.
    state_.requests.DialRequest.raise();
}

// A failure in parsing, dialability, length or alias all refuse with the same status text. For
// example, "5" is refused by its length, while "55" with a known alias is dialled.
bool Phone::RemoteRequest(const QString& message) {
    windowThread_.assertWindowThread();
    const std::optional<CallRequest> request = ParseCallRequest(message);
    const std::optional<QString> number =
        request ? DialableNumber(request->number) : std::optional<QString>();
    // A running phone takes no one-digit number from outside: one stray
    // key in a link would drop the calls for a number nobody meant.
    const int server =
        number && number->size() >= kShortestRemoteNumber ? serverNamed(request->alias) : 0;
    if (server == 0) {
        refuseRemoteCommand();
        return false;
    }
    // Makes the alias's server both default and selected, and stores RegType, before DialServer
    // reads SelectedServer.
    SelectServer(server);
    StopRinging();
    if (state_.ActiveCallCount != 0) {
        // Existing calls are dumped before the new number is placed.
        engine_.DumpAllCalls();
    }
    state_.LastAction = last_action::kHangUp;
    keypad_.setMemoryRecall(false);
    keypad_.DialName.clear();
    state_.DisplayText = *number;
    ShowDisplay();
    state_.DialNumber = *number;
    state_.DialAbandoned = false;
    DialServer();
    face_.Refresh();
    return true;
}

// The processing thread stops before Shutdown. The handset is released before Start runs the whole
// start-up sequence again.
void Phone::RestartEngine() {
    windowThread_.assertWindowThread();
    engine_.StopProcessingThread();
    engine_.Shutdown();
    engineRunning_ = false;
    releaseHandset();
    Start();
}

void Phone::releaseHandset() {
    handset_.Close();
    // The hook only forwards device-change notices; nothing else to undo.
    handsetHookInstalled_ = false;
}

// Devices and the handset stop first. Calls are dumped while the engine still runs, and the engine
// is touched only if its library loaded, since Start can fail before that.
void Phone::Exit() {
    windowThread_.assertWindowThread();
    stopDevices();
    releaseHandset();
    if (state_.ActiveCallCount != 0) {
        engine_.DumpAllCalls();
    }
    // Stopped cleanly: a running engine thread at process exit would crash.
    if (library_.loaded()) {
        engine_.StopProcessingThread();
        engine_.Shutdown();
    }
    engineRunning_ = false;
}

void Phone::ExecuteTick() {
    windowThread_.assertWindowThread();
    // Cleared before draining, so an event queued during the drain posts a new wake instead of
    // waiting for a timer.
    wakePending_ = false;
    // Each event is handled and served before the next: the loop acts on a
    // call's own state, in the order the engine reported it.
    for (const EngineEvent& event : events_.drain()) {
        handler_.handle(event);
        loop_.tick();
        // Mute is re-applied after each event, so a call that ended or changed updates the
        // engine's silence threshold before the next event is handled.
        applyMute();
    }
    // The restart of a language chosen during a call raises the start-up
    // request: the pass below serves it, as no engine event will.
    if (pendingLanguage_ && state_.ActiveCallCount == 0) {
        applyLanguage(*pendingLanguage_);
        face_.LanguageApplied();
    }
    // Requests raised here (start-up, dialing) need no engine event.
    loop_.tick();
    // Host lookups that finished since the last tick are copied into ServerTable.
    lookups_.TakeAnswers(state_.ServerTable);
    tellFileProblems();
    handleX10Notices();
    handlePhoneReports();
    handleHandsetNotices();
}

void Phone::tellFileProblems() {
    for (const QString& message : fileProblems_.takeNew()) {
        statusLog_.WriteRecord(loop_.now().time(), message);
        showStatus(message);
    }
    // The status line may be hidden: a file set aside is told in a notice.
    const QStringList notices = fileProblems_.takeMustBeSeen();
    if (!notices.isEmpty()) {
        face_.Notice(notices.join(QStringLiteral("\n\n")));
    }
}

void Phone::CountersTick() {
    windowThread_.assertWindowThread();
    state_.countTick();
    actions_.CollectOutput();
}

// Only answered calls show a running time; ringing and outgoing calls leave the display alone. A
// call started 3725 s ago passes 3725 to formatHms.
void Phone::CallTimerTick() {
    windowThread_.assertWindowThread();
    const CallAppearance* call = state_.currentCall();
    if (state_.ActiveCallCount <= 0 || !call) {
        return;
    }
    if (call->CallKind != call_kind::kIncomingAnswered &&
        call->CallKind != call_kind::kOutgoingAnswered) {
        return;
    }
    // The duration of the call shown: after SELECT, the selected call's.
    const qint64 seconds = call->started().secsTo(handler_.now());
    showDisplay(storage::formatHms(seconds));
}

// Does nothing until Registrations reports that it is checking.
void Phone::CheckRegistrationTick() {
    windowThread_.assertWindowThread();
    if (!registrations_.checking()) {
        return;
    }
    registrations_.CheckTick();
    // A phone that walked out of range drops both modem lines: reconnect.
    if (state_.PhoneOptionOn && phoneLink_.ModemLinesOff()) {
        phoneLink_.DisconnectPhone();
        phoneLink_.ConnectPhone();
    }
}

void Phone::ConnectPhone() {
    phoneLink_.ConnectPhone();
}

// DialStringFor builds the engine's dial string from the server record and DialNumber.
void Phone::DialServer() {
    windowThread_.assertWindowThread();
    state_.CallServer = state_.SelectedServer;
    const int server = state_.SelectedServer;
    if (server < 1 || server > kServerCount) {
        return;
    }
    state_.window.ServerLabel = state_.ServerTable[server].Alias;
    engine_.Call(DialStringFor(state_.ServerTable[server], state_.DialNumber));
}

// The keypad and the face get the same state, so the buttons' logic and their look stay in step.
void Phone::SetFunctionButtons(int state) {
    keypad_.SetFunctionButtons(state);
    face_.SetFunctionButtons(state);
}

void Phone::RegistrationPass() {
    registrations_.RegistrationPass([this](const QString& text) { face_.Splash(text); });
    // The pass chose the default server; a link's call, served right after
    // it, goes out on the server the link names.
    if (linkServer_) {
        state_.SelectedServer = static_cast<int16_t>(*linkServer_);
        linkServer_.reset();
    }
    face_.SplashDone();
}

void Phone::DrawLevelMeters(int input, int output) {
    face_.DrawLevelMeters(input, output);
}

void Phone::RingAlert() {
    alert_.RingAlert();
    face_.RingAlert();
}

void Phone::ShowCallCodec() {
    alert_.ShowCallCodec();
}

void Phone::StopRinging() {
    alert_.StopRinging();
    face_.StopRinging();
}

void Phone::RingTick() {
    windowThread_.assertWindowThread();
    alert_.RingTick();
}

void Phone::ForwardDeviceChange(long first, long second) {
    windowThread_.assertWindowThread();
    if (handsetHookInstalled_) {
        handset_.DeviceChanged(first, second);
    }
}

void Phone::UpdateMessageSummary() {
    registrations_.UpdateMessageSummary();
}

void Phone::ShowDisplay() {
    showDisplay(QString());
}

void Phone::showDisplay(const QString& extraLine) {
    state_.window.DisplayLabel = RenderDisplay(state_.DisplayText, extraLine);
    face_.ShowDisplay(state_.DisplayText, extraLine);
}

void Phone::SendDtmf(char digit) {
    windowThread_.assertWindowThread();
    engine_.SendDTMF(digit);
}

void Phone::StartDtmf(char digit) {
    windowThread_.assertWindowThread();
    engine_.StartDTMF(digit);
}

void Phone::StopDtmf(char digit) {
    windowThread_.assertWindowThread();
    engine_.StopDTMF(digit);
}

void Phone::ToggleHold() {
    windowThread_.assertWindowThread();
    engine_.ToggleHold();  // the engine reports the change in the status line
}

void Phone::HangUpCall() {
    windowThread_.assertWindowThread();
    engine_.DumpCall();
}

void Phone::SelectCall(int callNo) {
    windowThread_.assertWindowThread();
    engine_.SelectCall(callNo);
}

void Phone::AnswerCall(int callNo) {
    windowThread_.assertWindowThread();
    engine_.AnswerCall(callNo);
}

// The call number is ignored; the engine's reject takes none.
void Phone::RejectCall(int /*callNo*/) {
    windowThread_.assertWindowThread();
    engine_.RejectCall();
}

void Phone::TransferCall(int callNo, const QString& target) {
    windowThread_.assertWindowThread();
    engine_.BlindTransferCall(callNo, target);
}

// A server counts as enabled only when it is in range, configured, and the panel enables server
// buttons at all.
bool Phone::serverEnabled(int server) const {
    return server >= 1 && server <= kServerCount &&
           state_.window.ServerLights[server] != ServerLight::Unconfigured &&
           keypad_.panel().serversEnabled;
}

// Out-of-range values do nothing. Otherwise the server becomes both default and selected, and
// RegType with that default is stored at once.
void Phone::SelectServer(int server) {
    windowThread_.assertWindowThread();
    if (server < 1 || server > kServerCount) {
        return;
    }
    state_.DefaultServer = static_cast<int16_t>(server);
    state_.SelectedServer = state_.DefaultServer;
    state_.window.ServerLabel = state_.ServerTable[server].Alias;
    state_.RegType = static_cast<int16_t>(WithDefaultServer(state_.RegType, server));
    profile_.writeInt(storage::section::kGeneral, storage::key::kRegType, state_.RegType);
    face_.Refresh();
}

// Steps forward with wrap-around. With eight servers and default 8, step 1 gives (8 - 1 + 1) % 8 +
// 1 = 1. When no server is enabled, nothing changes beyond the beep.
void Phone::SelectNextServer() {
    KeyBeep();
    for (int step = 1; step <= kServerCount; ++step) {
        const int n = (state_.DefaultServer - 1 + step) % kServerCount + 1;
        if (serverEnabled(n)) {
            SelectServer(n);
            return;
        }
    }
}

// Adding 2 * kServerCount keeps the dividend non-negative. With eight servers and default 1, step
// 1 gives (0 - 1 + 16) % 8 + 1 = 8.
void Phone::SelectPreviousServer() {
    KeyBeep();
    for (int step = 1; step <= kServerCount; ++step) {
        const int n = (state_.DefaultServer - 1 - step + 2 * kServerCount) % kServerCount + 1;
        if (serverEnabled(n)) {
            SelectServer(n);
            return;
        }
    }
}

// Both flags come from bits of settings_.others.
void Phone::applyOptions() {
    state_.PhoneOptionOn = (settings_.others & storage::option::kBluetoothPhone) != 0;
    loop_.monitoredEvents = (settings_.others & storage::option::kMonitoredEvents) != 0;
}

// The stored dial string goes straight to the engine rather than through DialServer, so no server
// is chosen for it.
void Phone::CallMe() {
    windowThread_.assertWindowThread();
    if (settings_.callMe.isEmpty()) {
        showStatus(texts_.LoadText(Text::CallMeUnset));
        return;
    }
    state_.DisplayText = QStringLiteral("\"Velmor's VM\"<none>");
    ShowDisplay();
    engine_.Call(settings_.callMe);
    state_.LastAction = last_action::kDial;
}

void Phone::PreferredCodecChanged() {
    keypad_.showPreferredFormat(settings_.preferredFormat);
    face_.Refresh();
}

// The mark is set only on an active current call. Without one, applyMute still runs and leaves the
// engine unmuted.
void Phone::SetMute(bool on) {
    windowThread_.assertWindowThread();
    CallAppearance* call = state_.currentCall();
    if (call && call->Active != 0) {
        call->Muted = on;
    }
    applyMute();
    face_.Refresh();
}

// mutedAppearance_ is updated on every call, but the engine is touched only when the wanted state
// differs from engineMuted_.
void Phone::applyMute() {
    const CallAppearance* call = state_.currentCall();
    const bool wanted = call && call->Active != 0 && call->Muted;
    const int before = mutedAppearance_;
    mutedAppearance_ = wanted ? state_.CurrentAppearance : 0;
    if (wanted == engineMuted_) {
        return;
    }
    // A muted call that ended has cleared its mark; one merely put aside
    // (SELECT) keeps it for its return.
    const bool endedWithItsCall = engineMuted_ && !state_.CallAppearances[before].Muted;
    // A threshold of 0 keeps the microphone's audio from being sent; unmuting restores the
    // configured threshold.
    engine_.SetSilenceThreshold(wanted ? 0 : settings_.silenceThreshold);
    engineMuted_ = wanted;
    if (endedWithItsCall) {
        showStatus(kMuteEndedWithCall);
    }
    face_.Refresh();
}

void Phone::DropAllCalls() {
    windowThread_.assertWindowThread();
    if (state_.ActiveCallCount != 0) {
        engine_.DumpAllCalls();
        engine_.ProcessCalls();
    }
}

void Phone::ChooseLanguage(int index) {
    windowThread_.assertWindowThread();
    // The restart would drop the calls: a slip on a language key must not.
    if (state_.ActiveCallCount != 0) {
        // A second choice made during the call replaces the first; ExecuteTick applies it once
        // ActiveCallCount reaches 0.
        pendingLanguage_ = index;
        showStatus(kLanguageAfterCall);
        return;
    }
    applyLanguage(index);
}

// Cleared before the restart, so ExecuteTick does not apply the same language again.
void Phone::applyLanguage(int index) {
    pendingLanguage_.reset();
    texts_.ApplyLanguage(profile_, index);
    RestartEngine();
}

// A server is listed only when it has both an alias and a host; the aliases of unlisted servers
// are still copied.
ServerAliases Phone::serverAliases() const {
    ServerAliases aliases;
    for (int n = 1; n <= kServerCount; ++n) {
        const ServerRecord& server = state_.ServerTable[n];
        aliases.alias[n] = server.Alias;
        aliases.listed[n] = !server.Alias.isEmpty() && !server.Host.isEmpty();
    }
    return aliases;
}

void Phone::ClearMissedCalls() {
    state_.IndicatorMask = WithoutIndicator(state_.IndicatorMask, indicator::kMissedCalls);
    state_.MissedCount = 0;
    loop_.status().missedTooltip = kNoMissedCalls;
    face_.Refresh();
}

// Only an idle phone is cleared. A number typed but not dialled also returns the function buttons
// to idle.
void Phone::ClearIdleDisplay() {
    if (state_.ActiveCallCount != 0 || state_.StateRinging) {
        return;
    }
    keypad_.setMemoryRecall(false);
    state_.DisplayText.clear();
    ShowDisplay();
    if (keypad_.panel().state == function_state::kNumberTyped) {
        keypad_.SetFunctionButtons(function_state::kIdle);
    }
    face_.Refresh();
}

// Age 0 gives the new text a full lifetime in the status line.
void Phone::ToggleDebugMode() {
    windowThread_.assertWindowThread();
    state_.DebugMode = !state_.DebugMode;
    if (state_.DebugMode) {
        engine_.EnableDebug();
    } else {
        engine_.DisableDebug();
    }
    StatusModel& status = loop_.status();
    status.text = state_.DebugMode ? QStringLiteral("Debug mode enabled!")
                                   : QStringLiteral("Debug mode disabled!");
    status.age = 0;
    status.debugWritten = false;
    face_.Refresh();
}

void Phone::DeleteDebugLog() {
    windowThread_.assertWindowThread();
    statusLog_.deleteFile();
    StatusModel& status = loop_.status();
    status.text = QStringLiteral("Debug file deleted!");
    status.age = 0;
    face_.Refresh();
}

// Age is capped at kStatusLifetime, so an expired text is cleared again on every tick until a new
// status resets age to 0. At age 20, the increment gives 21 > 20, age returns to 20 and the text
// goes.
void Phone::FlashTick() {
    windowThread_.assertWindowThread();
    StatusModel& status = loop_.status();
    if (++status.age > kStatusLifetime) {
        status.age = kStatusLifetime;
        status.text.clear();
    }
    // The shown phase lags flashPhase_ by one tick; both alternate on every tick.
    shownPhase_ = flashPhase_;
    flashPhase_ = !flashPhase_;
}

// With IndicatorMask 0b100, bit 2 is lit only on ticks where shownPhase_ is true; every indicator
// is dark in the off phase.
bool Phone::indicatorLit(int bit) const {
    return shownPhase_ && (state_.IndicatorMask & (1 << bit)) != 0;
}

}  // namespace pelora::core
