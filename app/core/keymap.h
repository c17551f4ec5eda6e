// The keyboard map: 31 key codes, one per keyboard function, read from the
// GENERAL/KEYMAP text "name|label|code," where only each entry's place and
// its three digits count.
#pragma once

#include <QString>
#include <array>

namespace pelora::core {

// The functions, in the order of their entries (1..31).
enum class KeyFunction {
    Digit1 = 1,
    Digit9 = 9,
    Digit0 = 10,
    Star = 11,
    Hash = 12,
    Transfer = 13,
    Delete = 14,
    Dial = 15,
    HangUp = 16,
    Redial = 17,
    Answer = 18,
    Reject = 19,
    Memory = 20,
    VolumeUp = 21,
    VolumeDown = 22,
    Mute = 23,
    Minimize = 24,
    Exit = 25,
    AutoAnswerOption = 26,
    BluetoothOption = 27,
    X10Option = 28,
    InfraredOption = 29,
    ApplicationsOption = 30,
    MonitorOption = 31,
};

constexpr int kKeyMapEntries = 31;

// The code of the lower-case form of a key code's character.
int LowerCaseCode(int code);

class KeyMap {
public:
    // Entries past the 31st are ignored; missing ones match no key.
    static KeyMap Parse(const QString& text);

    int code(KeyFunction function) const { return codes_[static_cast<int>(function)]; }
    int code(int entry) const { return codes_[entry]; }

private:
    std::array<int, kKeyMapEntries + 1> codes_{};  // 0 = no key; index 0 unused
};

}  // namespace pelora::core
