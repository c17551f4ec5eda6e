#include "phonebook.h"

#include <QStringList>

#include "textfile.h"
#include "textsearch.h"

namespace pelora::storage {

namespace {

const QString kUnknown = QStringLiteral("Unknown");

// The rest of an entry line after "position," split into its fields: the
// number and the name are the first two fields, the server is whatever
// follows the line's last comma.
struct EntryFields {
    QString number;
    QString name;
    int server = 0;
};

EntryFields splitEntry(const QString& rest) {
    EntryFields fields;
    const qsizetype firstComma = rest.indexOf(QLatin1Char(','));
    if (firstComma < 0) {
        fields.number = rest;
        return fields;
    }
    fields.number = rest.left(firstComma);
    const qsizetype secondComma = rest.indexOf(QLatin1Char(','), firstComma + 1);
    fields.name = rest.mid(firstComma + 1, secondComma < 0 ? -1 : secondComma - firstComma - 1);
    fields.server = secondComma < 0 ? 0 : leadingNumber(rest.mid(rest.lastIndexOf(',') + 1));
    return fields;
}

// The line after "<lead><position>," or an empty optional.
std::optional<QString> entryRest(const QString& text, const QString& lead, int position) {
    const qsizetype after = FindAfter(lead + QString::number(position) + QLatin1Char(','), text, 1);
    if (after == 0) {
        return std::nullopt;
    }
    return ReadToLineEnd(text, after);
}

}  // namespace

MemoryEntry LoadMemoryEntry(const QString& phonebookText, int position) {
    const std::optional<QString> rest = entryRest(phonebookText, QStringLiteral("\r\n"), position);
    if (!rest) {
        return {};
    }
    const EntryFields fields = splitEntry(*rest);
    int server = fields.server > kAutoAnswerMark ? fields.server - kAutoAnswerMark : fields.server;
    // Anything but a server number would index past the server table.
    if (server < 1 || server > kAutoAnswerMark) {
        server = 0;
    }
    return MemoryEntry{server, fields.number, fields.name};
}

QString LookUpName(const QString& phonebookText, const QString& number,
                   const QString& currentName) {
    const qsizetype body = FindAfter(kPhonebookHeader, phonebookText, 1);
    if (body == 0) {
        return currentName;
    }
    const qsizetype after =
        FindAfter(QLatin1Char(',') + number + QLatin1Char(','), phonebookText, body);
    if (after == 0) {
        return kUnknown;
    }
    // The name ends at the next comma; a damaged line without one ends it at
    // the line's end instead of running into the next entry.
    const QString line = ReadToLineEnd(phonebookText, after);
    return line.left(line.indexOf(QLatin1Char(',')));
}

bool MarkedForAutoAnswer(const QString& phonebookText, const QString& number) {
    // A caller's number is outside input: one that could reach across fields
    // or lines matches nothing.
    if (number.isEmpty() || number.contains(QLatin1Char(',')) ||
        number.contains(QLatin1Char('\r')) || number.contains(QLatin1Char('\n'))) {
        return false;
    }
    const qsizetype body = FindAfter(kPhonebookHeader, phonebookText, 1);
    if (body == 0) {
        return false;
    }
    // Only the number field of each entry line counts, never a name.
    for (const QString& line : phonebookText.mid(body).split(QStringLiteral("\r\n"))) {
        const qsizetype afterPosition = line.indexOf(QLatin1Char(','));
        if (afterPosition < 0) {
            continue;
        }
        const QString rest = line.mid(afterPosition + 1);
        // The server field comes after a third comma; without it there is no mark.
        if (rest.count(QLatin1Char(',')) < 2) {
            continue;
        }
        const EntryFields fields = splitEntry(rest);
        if (fields.server > kAutoAnswerMark &&
            fields.number.compare(number, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

int PhonebookServerOf(const QString& phonebookText, int position) {
    const std::optional<QString> rest = entryRest(phonebookText, QStringLiteral("\n"), position);
    if (!rest) {
        return 0;
    }
    const qsizetype comma = rest->lastIndexOf(QLatin1Char(','));
    return leadingNumber(comma < 0 ? *rest : rest->mid(comma + 1));
}

void Phonebook::load() {
    if (std::optional<QString> text = file_.read()) {
        text_ = std::move(*text);
    } else if (text_.isEmpty()) {
        text_ = kEmptyPhonebook;
    }
}

bool Phonebook::hasHeader() const {
    return FindAfter(kPhonebookHeader, text_, 1) != 0;
}

bool Phonebook::SavePhonebook() {
    text_ = cutAfterLastBracket(text_) + QStringLiteral("\r\n");
    return file_.write(text_);
}

}  // namespace pelora::storage
