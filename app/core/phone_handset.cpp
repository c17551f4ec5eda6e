// The USB handset: its plug, key and mute notices, on the user-interface
// thread.
#include <array>

#include "audiodevices.h"
#include "phone.h"

namespace pelora::core {

namespace {

const QString kPluggedIn = QStringLiteral("USB phone plug in!");
const QString kRemoved = QStringLiteral("USB phone removed!");
const QString kPlaybackMute = QStringLiteral("Playback Mute button pressed!");
const QString kRecordMute = QStringLiteral("Record Mute button pressed!");

enum class KeyAction { Keypad, FunctionButton, None };
struct HandsetKeyEntry {
    const char16_t* name;
    KeyAction action;
    int number;  // the keypad key (10 star, 11 hash) or the function button
};

// Key codes 1 to 16, running down the columns of the handset's keypad.
constexpr std::array<HandsetKeyEntry, 16> kHandsetKeys = {{
    {u"1", KeyAction::Keypad, 1},
    {u"4", KeyAction::Keypad, 4},
    {u"7", KeyAction::Keypad, 7},
    {u"*", KeyAction::Keypad, 10},
    {u"2", KeyAction::Keypad, 2},
    {u"5", KeyAction::Keypad, 5},
    {u"8", KeyAction::Keypad, 8},
    {u"0", KeyAction::Keypad, 0},
    {u"3", KeyAction::Keypad, 3},
    {u"6", KeyAction::Keypad, 6},
    {u"9", KeyAction::Keypad, 9},
    {u"#", KeyAction::Keypad, 11},
    {u"YES", KeyAction::FunctionButton, 0},
    {u"NO", KeyAction::FunctionButton, 1},
    {u"LEFT", KeyAction::None, 0},
    {u"RIGHT", KeyAction::None, 0},
}};

}  // namespace

void Phone::handleHandsetNotices() {
    using Kind = HandsetNotice::Kind;
    for (const HandsetNotice& notice : handsetNotices_.Take()) {
        switch (notice.kind) {
            case Kind::Plugged:
                handsetPlugged(notice.text);
                break;
            case Kind::Removed:
                showStatus(kRemoved);
                handset_.Detached();
                state_.HandsetPresent = false;
                break;
            case Kind::Key:
                showStatus(QStringLiteral("Key ") + HandsetKeyAction(notice.code) +
                           QStringLiteral(" pressed!"));
                break;
            case Kind::PlaybackMute:
                showStatus(kPlaybackMute);
                break;
            case Kind::RecordMute:
                showStatus(kRecordMute);
                break;
            case Kind::Problem:
                statusLog_.WriteRecord(loop_.now().time(), notice.text);
                showStatus(notice.text);
                break;
        }
        face_.Refresh();
    }
}

void Phone::handsetPlugged(const QString& soundCard) {
    showStatus(kPluggedIn);
    handset_.Attached();
    // The handset's sound devices hold "USB Audio" in their names; on this
    // platform they also carry the name of the handset's card.
    QStringList names{devices::kHandsetSoundDevice};
    if (!soundCard.isEmpty()) {
        names.append(soundCard);
    }
    SwitchAudioDevices(engine_, profile_, names);
    // The settings in memory follow the file, read as at start-up.
    const storage::GeneralSettings stored = storage::ReadGeneralSettings(profile_);
    settings_.playDevice = stored.playDevice;
    settings_.recordDevice = stored.recordDevice;
    state_.HandsetPresent = true;
}

QString Phone::HandsetKeyAction(int code) {
    windowThread_.assertWindowThread();
    if (!state_.HandsetPresent) {
        return {};
    }
    face_.RestoreMinimized();
    if (code < 1 || code > int(kHandsetKeys.size())) {
        return {};
    }
    const HandsetKeyEntry& key = kHandsetKeys[size_t(code - 1)];
    switch (key.action) {
        case KeyAction::Keypad:
            keypad_.KeypadKey(key.number);
            break;
        case KeyAction::FunctionButton:
            pressFunctionButton(key.number);
            break;
        case KeyAction::None:
            break;
    }
    return QString::fromUtf16(key.name);
}

}  // namespace pelora::core
