// The telephony state of the program: the two call appearances, the eight
// servers, the current call, and the requests that the engine callbacks hand
// to the user-interface loop.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "handoff.h"
#include "storage/settings.h"

namespace pelora::core {

constexpr int kServerCount = 8;
constexpr int kAppearanceCount = 2;

// CallKind codes of a call appearance.
namespace call_kind {
constexpr int16_t kNone = 0;
constexpr int16_t kIncomingAnswered = 1;
constexpr int16_t kOutgoingAnswered = 2;
constexpr int16_t kMissed = 3;
constexpr int16_t kRejected = 4;
constexpr int16_t kOutgoingUnanswered = 5;
}  // namespace call_kind

// States of the two function buttons.
namespace function_state {
constexpr int16_t kIdle = 0;
constexpr int16_t kNumberTyped = 1;
constexpr int16_t kOneCall = 2;
constexpr int16_t kRinging = 3;
constexpr int16_t kTwoCalls = 4;
constexpr int16_t kRedial = 5;
}  // namespace function_state

// LastAction: what the function buttons did last. A call that ends after a
// reject counts as rejected.
namespace last_action {
constexpr int16_t kNone = 0;
constexpr int16_t kDial = 1;
constexpr int16_t kHangUp = 2;
constexpr int16_t kReject = 3;
constexpr int16_t kRedial = 4;
constexpr int16_t kAnswer = 5;
constexpr int16_t kSelect = 6;
constexpr int16_t kDelete = 7;
}  // namespace last_action

// One "line": appearance n belongs to the engine's call number n - 1.
struct CallAppearance {
    int16_t Active = 0;  // 1 while the engine reports the call active
    QString RemoteText;  // the far party as the display shows it
    QDate StartDate;     // null when not set
    QTime StartTime;     // null when not set
    int16_t CallKind = call_kind::kNone;
    bool InCall = false;
    bool Outgoing = false;   // the call is ours: a failure before it rang is not missed
    bool Encrypted = false;  // its frames are encrypted, as the engine last said
    int Format = 0;          // its codec (a format bit), as the engine last said
    bool Muted = false;      // the user muted the microphone for this call
    int16_t Server = 0;      // the server it came in on or went out through; 0 until known

    void clear();
    // The moment the call was answered (or began to ring in); null when not set.
    QDateTime started() const;
};

// One configured server. A server is configured when Alias, Host and UserName
// are all set.
struct ServerRecord {
    QString Alias;
    QString Host;
    QString UserName;
    QString Password;
    QString Context;
    QString Address;  // Host resolved to dotted IPv4, empty when it did not resolve
    int Encryption = storage::encryption::kOff;
    bool CallTokens = true;  // its calls must prove their source
    // The keyring has not answered yet: registration waits for the password.
    bool PasswordPending = false;

    bool isConfigured() const;
};

// RegType: bit n (1..8) = server n must register; bits 9..11 = default - 1.
constexpr int kDefaultServerBits = 3584;
int DefaultServerOf(int regType);
bool MustRegister(int regType, int server);
int WithDefaultServer(int regType, int server);

// IndicatorMask bits (value 2 to the power n).
namespace indicator {
// Bits 1..8 are the servers with new messages.
constexpr int kMissedCalls = 9;
constexpr int kNewMessages = 10;
constexpr int kOldMessages = 11;
constexpr int kCodecDiffers = 12;
constexpr int kAll = 16383;
}  // namespace indicator
int WithIndicator(int mask, int bit);
int WithoutIndicator(int mask, int bit);

// A call-list line with the kind it was logged as.
struct CallLogEntry {
    QString line;
    int16_t kind = call_kind::kNone;
};

// The hand-off requests, in the order the loop serves them. Raised while an
// engine event is handled or by start-up, served by the loop right after.
struct HandOffRequests {
    HandOffFlag PhoneInitRequest;
    HandOffFlag FunctionStateRequest;
    int16_t RequestedFunctionState = 0;
    HandOffFlag TextPending;
    HandOffFlag StartupRequest;
    HandOffFlag LevelsPending;
    HandOffFlag RingRequest;
    HandOffFlag StopRingRequest;
    // The codec label must show the current call's codec (it was accepted
    // or answered; a ringing call shows it with its alert).
    HandOffFlag CodecRequest;
    // Every call that ended, in order: several may end before the loop runs.
    std::vector<CallLogEntry> CallLogRequests;
    HandOffFlag DisplayRequest;
    HandOffFlag PhoneCallRequest;
    HandOffFlag DialRequest;
    // The current appearance must be the engine's selected call again (the
    // other of two calls ended).
    HandOffFlag SelectRequest;
};

// How a server button looks: not configured (disabled), configured, its
// registration acknowledged, or its acknowledgements overdue.
enum class ServerLight { Unconfigured, Configured, Registered, Overdue };

// Window properties that the call-state handling decides; the face shows them.
struct CallWindowState {
    bool AudioMenusEnabled = true;   // mnuAudio, mnuRegistration
    bool AudioPanelVisible = false;  // frameAudio
    QString CurrentCallLabel;        // lblCurCall: "N", "1" or "2"
    QString ServerLabel;             // lblSrv: an alias
    QString DisplayLabel;            // lblDisplay
    std::array<ServerLight, kServerCount + 1> ServerLights{};
};

// Everything here belongs to the user-interface thread: engine events reach
// it as a queue (callbacks.h) that this thread drains, so nothing here is
// written by another thread. The one exception is said where it is declared.
struct AppState {
    // Index 0 is never used: appearances are 1..2, servers 1..8.
    std::array<CallAppearance, kAppearanceCount + 1> CallAppearances;
    std::array<ServerRecord, kServerCount + 1> ServerTable;

    std::array<int16_t, kServerCount + 1> NewMessages{};
    std::array<int16_t, kServerCount + 1> OldMessages{};
    std::array<int16_t, kServerCount + 1> RegistrationAge{};

    int16_t RegType = 0;
    int16_t DefaultServer = 0;
    int16_t SelectedServer = 0;
    int16_t CallServer = 0;

    int16_t CurrentAppearance = 0;
    int16_t ActiveCallCount = 0;
    bool StateActive = false;
    bool StateOutgoing = false;
    bool StateRinging = false;
    bool StateComplete = false;
    int16_t LastFormat = 0;
    QString DisplayText;
    QString DialNumber;
    int16_t LastAction = 0;
    // The dial watchdog hung up a call the server never answered: its
    // message and the dialled party stay on the face, not the hang-up's.
    bool DialAbandoned = false;
    int16_t MissedCount = 0;
    int IndicatorMask = 0;

    int InputLevel = 0;
    int OutputLevel = 0;
    QString LastText;
    bool DebugMode = false;
    // Command-line switches u and n; cleared by every start, set again only
    // by the first start's command line.
    bool HandsetEnabled = false;
    bool NoEngineThread = false;
    bool HandsetPresent = false;  // a USB handset is plugged in

    HandOffRequests requests;
    CallWindowState window;

    // Settings and peripheral states the event handling consults.
    bool LevelMetersOn = false;
    bool PhoneOptionOn = false;
    bool PhoneLinkUp = false;

    // The alert's flags. Ringing is also read by the sound player's thread,
    // which ends a ring burst when it drops.
    std::atomic<bool> Ringing{false};
    bool RingBusy = false;
    bool AlertCheckPending = false;

    // 50 ms ticks; stops past the limit so a waiting routine can reset and
    // watch it.
    static constexpr int16_t kTickCounterLimit = 100;
    int16_t TickCounter = 0;

    void countTick();
    // ActiveCallCount from the Active counts of both appearances.
    void updateActiveCallCount();
    // Sets RegType and the DefaultServer it holds.
    void setRegType(int regType);
    // The call the display is about: the current appearance, when it is one.
    CallAppearance* currentCall();
    // Whether the call the display is about is up and encrypted (the padlock).
    bool currentCallEncrypted() const;
};

}  // namespace pelora::core
