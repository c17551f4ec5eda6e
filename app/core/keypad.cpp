/*
 * Turns keypad buttons, keyboard keys and the two function buttons into display edits, DTMF tones
 * and call actions, which it asks of actions_ and writes into the shared AppState.
 * SetFunctionButtons chooses what each function button shows for a function state. FunctionButton
 * acts on whatever label the pressed button shows, so keyboard shortcuts and clicks take the same
 * path. DeleteTick, called on a timer, counts a held DELETE and watches a dial for the engine's
 * answer. Transfer mode, begun and ended by TransferButton, routes typed digits into a target
 * number instead of DTMF.
 */
#include "keypad.h"

#include "callcontrol.h"
#include "engineevents.h"
#include "storage/phonebook.h"
#include "storage/settings.h"

namespace pelora::core {

namespace {
// The fourth tick after DELETE (1.5 to 2 s with the button held) clears all.
constexpr int kDeleteHoldClears = 3;
// 4.5 s after DIAL with no word from the engine: give up.
constexpr int kWatchdogFires = 9;
const QString kTransferPrompt = QStringLiteral("Transfer to:");

// Keys 0 to 9 become their digit characters, and the star and hash keys their symbols; callers
// pass only keys KeypadKey has range-checked.
char keyChar(int key) {
    if (key == kStarKey) {
        return '*';
    }
    if (key == kHashKey) {
        return '#';
    }
    return static_cast<char>('0' + key);
}
}  // namespace

// Breaks the text before the number when NumberStart finds one, so a name and its number sit on
// separate lines, and appends extraLine as one more line. For example, if NumberStart gives 4 for
// "Ann 5551234", the result is "Ann ", a line break, then "5551234".
QString RenderDisplay(const QString& displayText, const QString& extraLine) {
    static const QString kCrLf = QStringLiteral("\r\n");
    QString shown = displayText;
    if (const qsizetype number = NumberStart(displayText); number >= 0) {
        shown = displayText.left(number) + kCrLf + displayText.mid(number);
    }
    if (!extraLine.isEmpty()) {
        shown += kCrLf + extraLine;
    }
    return shown;
}

// Returns to idle modes: no transfer or memory recall under way, both timers stopped, and the
// server and memory buttons usable again.
void Keypad::reset() {
    transferMode_ = false;
    transferAppearance_ = 0;
    memoryMode_ = false;
    serverFromMemory = false;
    deleteHold_ = kIdle;
    dialWatchdog_ = kIdle;
    panel_.serversEnabled = true;
    panel_.memoryEnabled = true;
}

void Keypad::SetFunctionButtons(int functionState) {
    FunctionPanel& p = panel_;
    // Every label and enable flag is cleared first, so each state sets only what it shows. The
    // redial state and unknown states leave the mute button as it was.
    p.transferVisible = false;
    p.left.reset();
    p.right.reset();
    p.leftEnabled = false;
    p.rightEnabled = false;
    switch (functionState) {
        case function_state::kIdle:
            p.muteEnabled = false;
            break;
        case function_state::kNumberTyped:
            p.left = Text::DialKey;
            p.right = Text::DeleteKey;
            p.muteEnabled = false;
            break;
        case function_state::kOneCall:
            p.right = Text::Hangup;
            p.muteEnabled = true;
            p.transferVisible = true;
            break;
        case function_state::kRinging:
            p.left = Text::Answer;
            p.right = Text::Reject;
            p.muteEnabled = false;
            break;
        case function_state::kTwoCalls:
            p.left = Text::Select;
            p.right = Text::Hangup;
            p.muteEnabled = true;
            p.transferVisible = true;
            break;
        case function_state::kRedial:
            p.left = Text::Redial;
            break;
        default:
            break;
    }
    // A button is usable exactly when it has a label, so the idle state disables both buttons and
    // the redial state disables the right one.
    p.leftEnabled = p.left.has_value();
    p.rightEnabled = p.right.has_value();
    if (functionState >= function_state::kOneCall && functionState <= function_state::kTwoCalls) {
        // A call takes the face over: a memory recall waiting for its digits
        // ends, or the keys typed after the call would go nowhere.
        memoryMode_ = false;
        p.memoryEnabled = true;
    }
    const bool callState =
        functionState >= function_state::kNumberTyped && functionState <= function_state::kTwoCalls;
    // Outside the call states the label falls back to the preferred format, and the codec-differs
    // indicator goes off.
    if (!callState) {
        p.codecLabel = CodecName(preferredFormat_);
        state_.IndicatorMask = WithoutIndicator(state_.IndicatorMask, indicator::kCodecDiffers);
    } else if (functionState == function_state::kOneCall ||
               functionState == function_state::kTwoCalls) {
        // The call left, or the one selected, may speak another codec than
        // the call that rang last.
        showCallCodec();
    }
    // A transfer target typed for a call that has ended has nowhere to go;
    // the server buttons come back with the call's end.
    if (transferMode_) {
        // Checks the appearance remembered when transfer mode began, not the current one.
        const bool up = transferAppearance_ >= 1 && transferAppearance_ <= kAppearanceCount &&
                        state_.CallAppearances[transferAppearance_].Active != 0;
        if (!up) {
            endTransferMode();
        }
    }
    // Set only while a call rings or two calls are up; any other state clears it.
    state_.AlertCheckPending =
        functionState == function_state::kRinging || functionState == function_state::kTwoCalls;
    // Stored last, so PanelChanged redraws the panel with every change above.
    p.state = static_cast<int16_t>(functionState);
    actions_.PanelChanged();
}

void Keypad::showPreferredFormat(int format) {
    // Remembered for showCallCodec's comparison and for the label outside calls.
    preferredFormat_ = format;
    panel_.codecLabel = CodecName(format);
}

// With no current call, an inactive one or an unknown format (0), the label and indicator stay as
// they were. Otherwise the label shows the call's codec, and the indicator is lit only when that
// codec differs from the preferred format.
void Keypad::showCallCodec() {
    const CallAppearance* call = state_.currentCall();
    if (!call || call->Active == 0 || call->Format == 0) {
        return;
    }
    panel_.codecLabel = CodecName(call->Format);
    state_.IndicatorMask = call->Format != preferredFormat_
                               ? WithIndicator(state_.IndicatorMask, indicator::kCodecDiffers)
                               : WithoutIndicator(state_.IndicatorMask, indicator::kCodecDiffers);
}

bool Keypad::displayEmpty() const {
    return state_.window.DisplayLabel.isEmpty();
}

// SelectedServer takes the default even when it is out of range; the label then keeps its old
// alias.
void Keypad::selectDefaultServer() {
    state_.SelectedServer = state_.DefaultServer;
    const int server = state_.DefaultServer;
    if (server >= 1 && server <= kServerCount) {
        state_.window.ServerLabel = state_.ServerTable[server].Alias;
    }
}

// Inside a press that will be released later, starts a tone held until KeyReleased, first ending
// any tone still held. With no release to come, it sends a one-shot tone.
void Keypad::sendDtmf(char digit) {
    if (!keyWillBeReleased_) {
        actions_.SendDtmf(digit);
        return;
    }
    KeyReleased();
    actions_.StartDtmf(digit);
    heldDigit_ = digit;
}

// keyWillBeReleased_ is set only for the length of this call, so KeypadKey reached any other way
// sends one-shot tones.
void Keypad::KeypadKeyDown(int key) {
    keyWillBeReleased_ = true;
    KeypadKey(key);
    keyWillBeReleased_ = false;
}

void Keypad::KeyboardKeyDown(int code) {
    keyWillBeReleased_ = true;
    KeyDownHandler(code);
    keyWillBeReleased_ = false;
}

// heldDigit_ 0 means no tone is held, so a release without a held tone does nothing.
void Keypad::KeyReleased() {
    if (heldDigit_ != 0) {
        actions_.StopDtmf(heldDigit_);
        heldDigit_ = 0;
    }
}

// Three cases. During a call outside transfer mode, a key is a DTMF tone. During a call in
// transfer mode, it edits the target. With no call, it feeds a memory recall or the number being
// typed.
void Keypad::KeypadKey(int key) {
    if (key < 0 || key > kHashKey) {
        return;
    }
    const bool digit = key < kStarKey;
    if (state_.ActiveCallCount != 0 && !transferMode_) {
        sendDtmf(keyChar(key));
        actions_.KeyBeep();
        return;
    }
    if (state_.ActiveCallCount != 0) {
        actions_.KeyBeep();
        // In transfer mode star appends and hash wipes the target. A digit replaces the prompt:
        // with the label showing "Transfer to:", pressing 5 clears the label, displayEmpty then
        // clears DisplayText, and DisplayText becomes "5".
        if (key == kStarKey) {
            state_.DisplayText += QLatin1Char('*');
        } else if (key == kHashKey) {
            state_.DisplayText.clear();
        } else {
            if (state_.window.DisplayLabel.contains(QStringLiteral("to:"))) {
                state_.window.DisplayLabel.clear();
            }
            if (displayEmpty()) {
                state_.DisplayText.clear();
            }
            state_.DisplayText += QLatin1Char(keyChar(key));
        }
        actions_.ShowDisplay();
        return;
    }
    actions_.KeyBeep();
    if (memoryMode_) {
        actions_.MemoryDigit(key);
        return;
    }
    // Text held in DisplayText but not shown is dropped before the first digit; star and hash are
    // appended to it as it is.
    if (digit && displayEmpty()) {
        state_.DisplayText.clear();
    }
    state_.DisplayText += QLatin1Char(keyChar(key));
    actions_.ShowDisplay();
    // Typing a number drops any server picked by a memory recall, so the default server dials it.
    serverFromMemory = false;
    selectDefaultServer();
    // Blank text leaves the function buttons as they were.
    if (!state_.DisplayText.trimmed().isEmpty()) {
        SetFunctionButtons(function_state::kNumberTyped);
    }
}

// Also ends a memory recall and restores the idle buttons.
void Keypad::clearDisplay() {
    state_.DisplayText.clear();
    actions_.ShowDisplay();
    SetFunctionButtons(function_state::kIdle);
    panel_.memoryEnabled = true;
    memoryMode_ = false;
}

// CurrentAppearance counts from 1, while SelectCall takes a 0-based index. From appearance 1 with
// appearance 2 active, SelectCall(1) moves to appearance 2. With the other appearance inactive,
// nothing switches, but the display still shows the current call's party.
void Keypad::selectOtherCall() {
    const int current = state_.CurrentAppearance;
    if (current == 1 && state_.CallAppearances[2].Active) {
        actions_.SelectCall(1);
    } else if (current == 2 && state_.CallAppearances[1].Active) {
        actions_.SelectCall(0);
    }
    // Read again because SelectCall may have changed the current appearance.
    const int now = state_.CurrentAppearance;
    if (now >= 1 && now <= kAppearanceCount) {
        state_.DisplayText = state_.CallAppearances[now].RemoteText;
    }
    actions_.ShowDisplay();
    state_.LastAction = last_action::kSelect;
}

// Button 0 is the left one and 1 the right. A press on a disabled or unlabelled button does
// nothing more, but it still stops the delete hold and the dial watchdog.
void Keypad::FunctionButton(int button) {
    deleteHold_ = kIdle;
    dialWatchdog_ = kIdle;
    FunctionPanel& p = panel_;
    const bool enabled = button == 0 ? p.leftEnabled : p.rightEnabled;
    const std::optional<Text> shown = button == 0 ? p.left : p.right;
    if (!enabled || !shown) {
        return;
    }
    // DELETE stays enabled, since it is pressed again and again. Every other action disables both
    // buttons, which the watchdog in DeleteTick reads as no answer yet.
    if (shown != Text::DeleteKey) {
        // A second press must not repeat the action.
        p.leftEnabled = false;
        p.rightEnabled = false;
        actions_.PanelChanged();
    }
    actions_.KeyBeep();
    const int appearance = state_.CurrentAppearance;
    switch (*shown) {
        case Text::DialKey:
            state_.LastAction = last_action::kDial;
            // Starts the watchdog; with both buttons disabled it runs until a new function state
            // enables one.
            dialWatchdog_ = 0;
            DialFromDisplay(state_.DisplayText);
            break;
        case Text::Hangup:
            state_.LastAction = last_action::kHangUp;
            actions_.StopRinging();
            actions_.HangUpCall();
            selectOtherCall();
            break;
        case Text::Answer:
            state_.LastAction = last_action::kAnswer;
            actions_.StopRinging();
            // The appearance counts from 1; the call actions take the 0-based index.
            actions_.SelectCall(appearance - 1);
            actions_.AnswerCall(appearance - 1);
            break;
        case Text::DeleteKey: {
            state_.LastAction = last_action::kDelete;
            // Text holding '<' is cleared whole, and the empty text then goes to clearDisplay.
            if (state_.DisplayText.contains(QLatin1Char('<'))) {
                state_.DisplayText.clear();
                actions_.ShowDisplay();
            }
            const QString text = state_.DisplayText;
            if (text.isEmpty()) {
                clearDisplay();
            } else {
                state_.DisplayText = text.left(text.size() - 1);
                actions_.ShowDisplay();
                // Starts the hold count; FunctionButtonReleased or the next function press stops
                // it.
                deleteHold_ = 0;
            }
            state_.LastAction = last_action::kNone;
            selectDefaultServer();
            break;
        }
        case Text::Reject:
            state_.LastAction = last_action::kReject;
            actions_.StopRinging();
            actions_.SelectCall(appearance - 1);
            actions_.RejectCall(appearance - 1);
            break;
        case Text::Select:
            state_.LastAction = last_action::kSelect;
            selectOtherCall();
            break;
        case Text::Redial:
            state_.LastAction = last_action::kRedial;
            state_.DialAbandoned = false;
            dialWatchdog_ = 0;
            // Reuses the number and name from the last DialFromDisplay, or the target of the last
            // transfer for the number.
            state_.DisplayText = PartyText(DialName, state_.DialNumber);
            actions_.ShowDisplay();
            actions_.PlaceCall();
            break;
        default:
            break;
    }
    actions_.PanelChanged();
}

void Keypad::FunctionButtonReleased() {
    deleteHold_ = kIdle;
}

// With no server enabled, registration opens and nothing is dialed.
void Keypad::DialFromDisplay(const QString& text) {
    if (!anyServerEnabled_()) {
        actions_.OpenRegistration();
        return;
    }
    const QString number = NumberOf(text);
    state_.DialNumber = number;
    state_.DialAbandoned = false;
    DialName = storage::LookUpName(actions_.PhonebookText(), number, DialName);
    state_.DisplayText = PartyText(DialName, number);
    actions_.ShowDisplay();
    // A server chosen by a memory recall stays selected for this dial.
    if (!serverFromMemory) {
        selectDefaultServer();
    }
    actions_.PlaceCall();
    // Age 0 restarts the status line's age, so "Dialing ..." gets its full time.
    status_.text = texts_.LoadText(Text::Dialing) + QStringLiteral(" ...");
    status_.age = 0;
    panel_.memoryEnabled = true;
    memoryMode_ = false;
    state_.LastAction = last_action::kDial;
    actions_.PanelChanged();
}

// The first press shows the prompt, remembers the appearance and hides the server buttons. The
// second press transfers the current call to what was typed, and leaves transfer mode either way.
void Keypad::TransferButton() {
    if (!transferMode_) {
        state_.DisplayText = kTransferPrompt;
        actions_.ShowDisplay();
        transferMode_ = true;
        transferAppearance_ = state_.CurrentAppearance;
        panel_.serversEnabled = false;
        actions_.PanelChanged();
        return;
    }
    // What was typed after the prompt; the label below it also carries the
    // call's duration, which is no part of the target.
    const QString typed = state_.DisplayText;
    // The bare prompt means nothing was typed: no transfer is asked and DialNumber keeps its
    // value.
    const QString target = typed == kTransferPrompt ? QString() : NumberOf(typed);
    const int appearance = state_.CurrentAppearance;
    if (!target.isEmpty()) {
        state_.DialNumber = target;
        // DialNumber is set before this check, so Redial offers the target even when no call is
        // transferred.
        if (appearance == 1 || appearance == 2) {
            actions_.TransferCall(appearance - 1, target);
        }
    }
    endTransferMode();
    actions_.PanelChanged();
}

void Keypad::endTransferMode() {
    panel_.serversEnabled = true;
    transferMode_ = false;
    transferAppearance_ = 0;
}

void Keypad::DeleteTick() {
    if (deleteHold_ != kIdle) {
        const int before = deleteHold_;
        ++deleteHold_;
        if (before == kDeleteHoldClears) {
            clearDisplay();
            state_.LastAction = last_action::kNone;
            selectDefaultServer();
            deleteHold_ = kIdle;
        }
        if (deleteHold_ > kIdle) {
            deleteHold_ = kIdle;
        }
    }
    // Each tick advances the dial watchdog. An enabled function button means the engine moved the
    // call on and stops it. The ninth tick without one hangs up and reports that no server was
    // reached.
    if (dialWatchdog_ == kWatchdogStopped) {
        return;
    }
    ++dialWatchdog_;
    if (panel_.leftEnabled || panel_.rightEnabled) {
        dialWatchdog_ = kIdle;
    } else if (dialWatchdog_ == kWatchdogFires) {
        actions_.StopRinging();
        state_.DialAbandoned = true;
        actions_.HangUpCall();
        state_.LastAction = last_action::kHangUp;
        const int appearance = state_.CurrentAppearance;
        // The display falls back to the current call's party, or blank when no appearance is
        // current.
        state_.DisplayText = appearance >= 1 && appearance <= kAppearanceCount
                                 ? state_.CallAppearances[appearance].RemoteText
                                 : QString();
        actions_.ShowDisplay();
        dialWatchdog_ = kIdle;
        status_.text = texts_.LoadText(Text::ServerNotContacted);
        // A fresh age, or an old status line would take the message away at once.
        status_.age = 0;
    }
}

// The key is folded to lower case before matching. Code 0 is ignored, since unset map entries also
// hold 0 and would all match it.
void Keypad::KeyDownHandler(int rawCode) {
    const int code = LowerCaseCode(rawCode);
    if (code == 0) {
        return;
    }
    // Entries 1 to 9 are the digits 1 to 9 themselves. The first match returns, so a code mapped
    // to a digit never reaches the function entries.
    for (int entry = 1; entry <= 9; ++entry) {
        if (keyMap_.code(entry) == code) {
            KeypadKey(entry);
            return;
        }
    }
    const FunctionPanel& p = panel_;
    // A mapped function button acts only while it shows the expected label and is enabled, just as
    // a click would. The immediate release keeps a keyboard DELETE from starting the hold count.
    const auto press = [&](int button, Text expected) {
        const bool shows = button == 0 ? p.left == expected && p.leftEnabled
                                       : p.right == expected && p.rightEnabled;
        if (shows) {
            FunctionButton(button);
            FunctionButtonReleased();
        }
    };
    using F = KeyFunction;
    bool mapped = false;
    // Unlike the digits, every entry holding this code acts, so one code mapped to two functions
    // does both.
    for (int entry = 10; entry <= kKeyMapEntries; ++entry) {
        if (keyMap_.code(entry) != code) {
            continue;
        }
        mapped = true;
        switch (static_cast<F>(entry)) {
            case F::Digit0:
                KeypadKey(0);
                break;
            case F::Star:
                KeypadKey(kStarKey);
                break;
            case F::Hash:
                KeypadKey(kHashKey);
                break;
            case F::Transfer:
                if (p.transferVisible) {
                    TransferButton();
                }
                break;
            case F::Delete:
                press(1, Text::DeleteKey);
                break;
            case F::Dial:
                press(0, Text::DialKey);
                break;
            case F::HangUp:
                press(1, Text::Hangup);
                break;
            case F::Redial:
                press(0, Text::Redial);
                break;
            case F::Answer:
                press(0, Text::Answer);
                break;
            case F::Reject:
                press(1, Text::Reject);
                break;
            case F::Memory:
                if (p.memoryEnabled) {
                    actions_.Key(WindowKey::Memory);
                }
                break;
            case F::VolumeUp:
                actions_.Key(WindowKey::VolumeUp);
                break;
            case F::VolumeDown:
                actions_.Key(WindowKey::VolumeDown);
                break;
            case F::Mute:
                actions_.Key(WindowKey::Mute);
                break;
            case F::Minimize:
                actions_.Key(WindowKey::Minimize);
                break;
            case F::Exit:
                actions_.Key(WindowKey::Exit);
                break;
            case F::AutoAnswerOption:
                actions_.ToggleOption(storage::option::kAutoAnswer);
                break;
            case F::BluetoothOption:
                actions_.ToggleOption(storage::option::kBluetoothPhone);
                break;
            case F::X10Option:
                actions_.ToggleOption(storage::option::kX10);
                break;
            case F::InfraredOption:
                actions_.ToggleOption(storage::option::kInfrared);
                break;
            case F::ApplicationsOption:
                actions_.ToggleOption(storage::option::kApplications);
                break;
            case F::MonitorOption:
                actions_.ToggleOption(storage::option::kMonitoredEvents);
                break;
            default:
                break;
        }
    }
    // The hold key works only when no entry claims the code and a call is up.
    if (!mapped && code == kHoldKeyCode && state_.ActiveCallCount != 0) {
        actions_.ToggleHold();
    }
}

}  // namespace pelora::core
