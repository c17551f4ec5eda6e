// The dialing surface of the phone face: the twelve keypad keys, the two
// function buttons whose captions follow the call state, the transfer
// button, the DELETE hold and dial watchdog counters, and the keyboard map.
// It owns no widget: the window shows FunctionPanel and presses these
// methods.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "appstate.h"
#include "eventloop.h"
#include "keymap.h"
#include "partytext.h"
#include "text.h"

namespace pelora::core {

// The keypad's keys: 0..9 are the digits, then these two.
constexpr int kStarKey = 10;
constexpr int kHashKey = 11;
// The keyboard's hold key ("h"), beside the keyboard map: it acts only when
// no map entry uses it.
constexpr int kHoldKeyCode = 'h';

// What the function buttons and their neighbours show.
struct FunctionPanel {
    int16_t state = 0;  // FunctionState
    // The function buttons' captions (Text::DialKey ... Text::Redial), which
    // also say what a press does; none: the button is blank.
    std::optional<Text> left;
    std::optional<Text> right;
    bool leftEnabled = false;
    bool rightEnabled = false;
    bool muteEnabled = false;
    bool transferVisible = false;
    bool memoryEnabled = true;   // "MEM"
    bool serversEnabled = true;  // all eight server buttons (off while a transfer target is typed)
    QString codecLabel;          // lblCodec
};

// Keys the keyboard map hands to the window or to other parts.
enum class WindowKey { VolumeUp, VolumeDown, Mute, Minimize, Exit, Memory, Restore };

// What the keypad asks of the phone and the window.
class KeypadActions {
public:
    virtual ~KeypadActions() = default;
    virtual void SendDtmf(char digit) = 0;
    // A digit for as long as a key is held, where its release is known.
    virtual void StartDtmf(char digit) { SendDtmf(digit); }
    virtual void StopDtmf(char /*digit*/) {}
    // Puts the selected call on hold or takes it off.
    virtual void ToggleHold() {}
    virtual void PlaceCall() = 0;  // DialNumber on SelectedServer
    virtual void HangUpCall() = 0;
    virtual void SelectCall(int callNo) = 0;
    virtual void AnswerCall(int callNo) = 0;
    virtual void RejectCall(int callNo) = 0;
    virtual void TransferCall(int callNo, const QString& target) = 0;
    virtual void StopRinging() = 0;
    virtual void KeyBeep() = 0;
    virtual void ShowDisplay() = 0;
    virtual void OpenRegistration() = 0;
    virtual void PanelChanged() = 0;
    virtual void Key(WindowKey key) = 0;
    virtual void ToggleOption(int bit) = 0;
    virtual void MemoryDigit(int /*key*/) {}
    virtual QString PhonebookText() const = 0;
};

class Keypad {
public:
    Keypad(AppState& state, KeypadActions& actions, StatusModel& status,
           const desktop::Localization& texts)
        : state_(state), actions_(actions), status_(status), texts_(texts) {}

    void SetFunctionButtons(int functionState);
    // Key n: 0..9, 10 "*", 11 "#".
    void KeypadKey(int key);
    // Key n or a keyboard key going down, from a source that reports its
    // release: a DTMF digit lasts until KeyReleased.
    void KeypadKeyDown(int key);
    void KeyboardKeyDown(int code);
    void KeyReleased();
    bool dtmfHeld() const { return heldDigit_ != 0; }
    // Button 0 (left) or 1 (right): button down and button up.
    void FunctionButton(int button);
    void FunctionButtonReleased();
    void TransferButton();
    void DialFromDisplay(const QString& text);
    void DeleteTick();  // timerDelete, 500 ms
    void KeyDownHandler(int code);

    // Whether timerDelete has anything to do.
    bool countersIdle() const { return deleteHold_ == kIdle && dialWatchdog_ >= kIdle; }

    void setKeyMap(const KeyMap& map) { keyMap_ = map; }
    // The preferred codec (a format bit): shown while there is no call, and
    // the one a call's codec is compared with.
    void setPreferredFormat(int format) { preferredFormat_ = format; }
    // A new preferred codec, shown at once.
    void showPreferredFormat(int format);
    // The codec label shows the current call's codec, flashing while it is
    // not the preferred one. Without a current call nothing changes.
    void showCallCodec();
    void setAnyServerEnabled(std::function<bool()> f) { anyServerEnabled_ = std::move(f); }
    void reset();  // start-up: counters idle, no transfer or memory mode

    const FunctionPanel& panel() const { return panel_; }
    bool transferMode() const { return transferMode_; }
    bool memoryMode() const { return memoryMode_; }
    // "MEM" waits for its two digits, "MEM" itself disabled meanwhile; or
    // the wait ends.
    void setMemoryRecall(bool on) {
        memoryMode_ = on;
        panel_.memoryEnabled = !on;
    }
    void setMemoryEnabled(bool on) { panel_.memoryEnabled = on; }
    bool serverFromMemory = false;
    QString DialName;
    int deleteHold() const { return deleteHold_; }
    int dialWatchdog() const { return dialWatchdog_; }

private:
    static constexpr int kIdle = 10;
    static constexpr int kWatchdogStopped = 12;

    void selectDefaultServer();
    void endTransferMode();
    void selectOtherCall();
    void clearDisplay();
    bool displayEmpty() const;
    void sendDtmf(char digit);

    AppState& state_;
    KeypadActions& actions_;
    StatusModel& status_;
    const desktop::Localization& texts_;
    FunctionPanel panel_;
    KeyMap keyMap_ = KeyMap::Parse(QString());
    int preferredFormat_ = 0;
    std::function<bool()> anyServerEnabled_ = [] { return true; };
    bool transferMode_ = false;
    int transferAppearance_ = 0;  // the call the transfer mode belongs to
    bool memoryMode_ = false;
    int deleteHold_ = kIdle;
    int dialWatchdog_ = kIdle;
    bool keyWillBeReleased_ = false;  // the key being handled reports its release
    char heldDigit_ = 0;              // the DTMF digit a held key began; 0: none
};

// The display: a party text on two lines ("name" / <number>), anything else
// on one, and the extra line (the call's duration) below.
QString RenderDisplay(const QString& displayText, const QString& extraLine);

}  // namespace pelora::core
