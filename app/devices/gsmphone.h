// What the GSM phone link says and understands, without the port: the
// model and font of the phone, the layout of its accessory screen, the
// display command and the phone's key reports.
#pragma once

#include <QString>
#include <optional>

namespace pelora::devices {

inline const QString kUnknownPhoneModel = QStringLiteral("Unknown");
// The name the phone's accessories menu lists.
inline const QString kAccessoryName = QStringLiteral("PELORA IP Phone");
inline const QString kWelcomeText = QStringLiteral("Welcome to PELORA");
inline const QString kAccessoryTitle = QStringLiteral("PELORA");

// The model of the phone from its reply to AT+CGMM: the first known name
// found in it (case aside), "Unknown" when none is.
QString PhoneModelOf(const QString& reply);

// The digit after "*EFOS: " in the reply: 1..3; 2 when it is missing or
// out of range.
int PhoneFontCodeOf(const QString& reply);

struct PhoneGeometry {
    int width = 0;            // characters per line
    bool extraBlank = false;  // an empty line above the soft-key labels
};
PhoneGeometry PhoneGeometryOf(int fontCode, const QString& model);

// One line of the accessory screen: text cut to width, spread for the
// phone's proportional font by leading blanks.
QString FitPhoneLine(const QString& text, int width);

// What the main window shows, as the phone's screen mirrors it.
struct PhoneFace {
    QString displayText;  // may hold one CR LF
    QString server;       // the server label's caption
    bool serverDown = false;
    QString leftButton;  // the function buttons' captions
    QString rightButton;
};
// The whole accessory screen: server, call display in one or two lines, an
// optional blank line, a rule of "+", and the two soft-key labels.
QString PhoneDisplay(const PhoneFace& face, const PhoneGeometry& geometry);

// The command that shows text on the accessory screen: lower case, double
// quotes turned into single ones.
QString PhoneTextCommand(const QString& text);

// The keypad keys a report can press besides the digits.
constexpr int kPhoneStarKey = 10;
constexpr int kPhoneHashKey = 11;

// What a key report asks for.
enum class PhoneKeyAction {
    None,
    VolumeUp,
    VolumeDown,
    LeftButton,   // function button 0
    RightButton,  // function button 1
    CloseAccessory,
    PreviousServer,
    NextServer,
    RestoreWindow,
    Keypad,  // keypadKey: 0..9, kPhoneStarKey or kPhoneHashKey
};
struct PhoneKey {
    PhoneKeyAction action = PhoneKeyAction::None;
    int keypadKey = -1;
};

// The key of a text read from the phone: its last "+CKEV: " report when
// that is a key press; action None for a key that does nothing. nullopt
// when the text holds no report or ends with a release (a press and its
// release in one read included).
std::optional<PhoneKey> PhoneKeyOf(const QString& text);

}  // namespace pelora::devices
