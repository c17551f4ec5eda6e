#include "gsmphone.h"

#include <array>

namespace pelora::devices {

namespace {

struct KnownModel {
    const char* searched;
    const char* model;
};
// In this order: "t39m" before "t39", "t68i" before "t68".
constexpr std::array<KnownModel, 7> kModels = {{
    {"t39m", "T39m"},
    {"t39", "T39"},
    {"t68i", "T68i"},
    {"t68", "T68"},
    {"r520", "R520"},
    {"t230", "T230"},
    {"AAB", "T610"},
}};

constexpr int kDefaultFontCode = 2;
constexpr int kLargestFontCode = 3;
constexpr int kWideWidth = 15;
constexpr int kNarrowWidth = 13;
inline const QString kWideModel = QStringLiteral("T610");

// Leading blanks spread a short text as the proportional font needs.
constexpr double kSpreadDivisor = 1.7;
constexpr int kTrailingBlanks = 10;
constexpr int kBlanksPerExtraCharacter = 4;

const QString kCrLf = QStringLiteral("\r\n");
const QString kKeyReport = QStringLiteral("+CKEV: ");
constexpr QChar kEscape = QChar(0x1B);

}  // namespace

QString PhoneModelOf(const QString& reply) {
    for (const KnownModel& known : kModels) {
        if (reply.contains(QLatin1String(known.searched), Qt::CaseInsensitive)) {
            return QString::fromLatin1(known.model);
        }
    }
    return kUnknownPhoneModel;
}

int PhoneFontCodeOf(const QString& reply) {
    static const QString kFontReply = QStringLiteral("*EFOS: ");
    const qsizetype at = reply.indexOf(kFontReply);
    if (at < 0 || at + kFontReply.size() >= reply.size()) {
        return kDefaultFontCode;
    }
    const int code = reply[at + kFontReply.size()].digitValue();
    return code >= 1 && code <= kLargestFontCode ? code : kDefaultFontCode;
}

PhoneGeometry PhoneGeometryOf(int fontCode, const QString& model) {
    if (model == kWideModel) {
        return {kWideWidth, true};
    }
    switch (fontCode) {
        case 1:
            return {kWideWidth, true};
        case kLargestFontCode:
            return {kNarrowWidth, false};
        default:
            return {kNarrowWidth, true};
    }
}

QString FitPhoneLine(const QString& text, int width) {
    const QString cut = text.left(width);
    const int lead = int((width - cut.size()) / kSpreadDivisor);
    const int length = lead / kBlanksPerExtraCharacter + width;
    return (QString(lead, QLatin1Char(' ')) + cut + QString(kTrailingBlanks, QLatin1Char(' ')))
        .left(length);
}

QString PhoneDisplay(const PhoneFace& face, const PhoneGeometry& geometry) {
    const int w = geometry.width;
    QString display = face.displayText;
    display.replace(QLatin1Char('"'), QLatin1Char('\''));
    QString server = face.server;
    if (face.serverDown) {
        server += QStringLiteral("(x)");
    }
    QString screen = FitPhoneLine(server, w);
    const qsizetype lineBreak = display.indexOf(kCrLf);
    if (lineBreak >= 0) {
        screen += FitPhoneLine(display.left(lineBreak), w) +
                  FitPhoneLine(display.mid(lineBreak + kCrLf.size()), w);
    } else {
        screen += FitPhoneLine(display, w);
    }
    if (geometry.extraBlank) {
        screen += QString(w, QLatin1Char(' '));
    }
    screen += QString(w, QLatin1Char('+')) + QLatin1Char(' ');
    const int gap = w - int(face.leftButton.size()) - int(face.rightButton.size());
    screen += face.leftButton + QString(std::max(gap, 0), QLatin1Char(' ')) + face.rightButton;
    return screen;
}

QString PhoneTextCommand(const QString& text) {
    QString shown = text.toLower();
    shown.replace(QLatin1Char('"'), QLatin1Char('\''));
    return QStringLiteral("AT*EAID=1,2,\"") + shown + QLatin1Char('"');
}

std::optional<PhoneKey> PhoneKeyOf(const QString& text) {
    QString line = text;
    if (line.startsWith(kCrLf)) {
        line.remove(0, kCrLf.size());
    }
    if (line.endsWith(kCrLf)) {
        line.chop(kCrLf.size());
    }
    // The last report tells: a release of one key followed by a press of
    // another is that other key.
    const qsizetype at = line.lastIndexOf(kKeyReport, -1, Qt::CaseInsensitive);
    if (at < 0) {
        return std::nullopt;
    }
    const QString rest = line.mid(at + kKeyReport.size());
    // A press followed by its release in the same read is no press.
    if (!rest.endsWith(QLatin1Char('1'))) {
        return std::nullopt;
    }
    const QString field = rest.left(2).toLower();
    using A = PhoneKeyAction;
    if (field.size() == 2 && field[1] == QLatin1Char(',') && field[0].isDigit()) {
        return PhoneKey{A::Keypad, field[0].digitValue()};
    }
    static const QString kLeftEscape = QString(kEscape) + QLatin1Char('<');
    static const QString kRightEscape = QString(kEscape) + QLatin1Char('>');
    if (field == QLatin1String("s,") || field == QLatin1String("[,") || field == kLeftEscape) {
        return PhoneKey{A::LeftButton};
    }
    if (field == QLatin1String("e,") || field == QLatin1String("],") || field == kRightEscape) {
        return PhoneKey{A::RightButton};
    }
    struct Simple {
        const char* field;
        PhoneKey key;
    };
    static const Simple kSimple[] = {
        {"u,", {A::VolumeUp}},
        {"d,", {A::VolumeDown}},
        {"c,", {A::CloseAccessory}},
        {"<,", {A::PreviousServer}},
        {">,", {A::NextServer}},
        {"f,", {A::RestoreWindow}},
        {"*,", {A::Keypad, kPhoneStarKey}},
        {"#,", {A::Keypad, kPhoneHashKey}},
    };
    for (const Simple& s : kSimple) {
        if (field == QLatin1String(s.field)) {
            return s.key;
        }
    }
    return PhoneKey{};
}

}  // namespace pelora::devices
