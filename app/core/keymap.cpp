#include "keymap.h"

namespace pelora::core {

int LowerCaseCode(int code) {
    if (code <= 0 || code > 0xFFFF) {
        return code;
    }
    return QChar(static_cast<char16_t>(code)).toLower().unicode();
}

KeyMap KeyMap::Parse(const QString& text) {
    KeyMap map;
    int entry = 0;
    for (qsizetype comma = text.indexOf(QLatin1Char(',')); comma >= 0 && entry < kKeyMapEntries;
         comma = text.indexOf(QLatin1Char(','), comma + 1)) {
        ++entry;
        // The three characters before the comma; like a lenient number
        // reader, a text that does not start with digits counts as 0.
        const QString digits =
            text.mid(std::max<qsizetype>(0, comma - 3), std::min<qsizetype>(3, comma));
        int value = 0;
        for (const QChar c : digits.trimmed()) {
            if (!c.isDigit()) {
                break;
            }
            value = value * 10 + c.digitValue();
        }
        map.codes_[entry] = LowerCaseCode(value);
    }
    return map;
}

}  // namespace pelora::core
