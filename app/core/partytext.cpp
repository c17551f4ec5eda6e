/*
 * Builds and splits the "name"<number> party text; PartyText removes the delimiters each part must
 * not hold.
 */
#include "partytext.h"

#include "storage/calllist.h"

namespace pelora::core {

QString PartyText(const QString& name, const QString& number) {
    // Line breaks would split the display and the call list's record.
    return QLatin1Char('"') + storage::WithoutControlsAnd(name, u"\"") + QStringLiteral("\"<") +
           storage::WithoutControlsAnd(number, u"\"<>") + QLatin1Char('>');
}

qsizetype NumberStart(const QString& text) {
    return text.lastIndexOf(QLatin1Char('<'));
}

QString NumberOf(const QString& text) {
    const qsizetype start = NumberStart(text);
    // For "A"<123> the last '<' is at 3, giving "123"; text without '<' comes back whole.
    if (start < 0) {
        return text;
    }
    QString number = text.mid(start + 1);
    // A text missing its closing '>' still yields the number.
    if (number.endsWith(QLatin1Char('>'))) {
        number.chop(1);
    }
    return number;
}

}  // namespace pelora::core
