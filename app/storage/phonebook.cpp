#include "phonebook.h"

#include <QStringList>
#include <algorithm>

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

Phonebook::Phonebook(QString path)
    : file_(std::move(path), kEmptyPhonebook, QStringLiteral("a phonebook"),
            [](const QString& text) { return FindAfter(kPhonebookHeader, text, 1) != 0; }) {}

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
    text_ = cutAfterLastBracket(withEndLine(text_, kPhonebookHeader)) + QStringLiteral("\r\n");
    return file_.write(text_);
}

namespace {

// Where the entry lines start and end in the text (the CRLF excluded).
// "position,number,name,server"
constexpr qsizetype kEntryCommas = 3;

struct EntrySpan {
    PhonebookEntry entry;
    qsizetype start = 0;
    qsizetype end = 0;
};

QList<EntrySpan> entrySpans(const QString& text) {
    QList<EntrySpan> spans;
    const qsizetype body = FindAfter(kPhonebookHeader, text, 1);
    if (body == 0) {
        return spans;
    }
    // The body starts at the line after the header.
    qsizetype start = text.indexOf(QLatin1Char('\n'), body - 1);
    while (start >= 0 && start + 1 < text.size()) {
        ++start;
        qsizetype end = text.indexOf(QStringLiteral("\r\n"), start);
        if (end < 0) {
            end = text.size();
        }
        const QString line = text.mid(start, end - start);
        const qsizetype comma = line.indexOf(QLatin1Char(','));
        if (comma >= 0) {
            const EntryFields fields = splitEntry(line.mid(comma + 1));
            spans.append(
                {PhonebookEntry{line.left(comma), fields.number, fields.name, fields.server}, start,
                 end});
        }
        start = text.indexOf(QLatin1Char('\n'), end);
    }
    return spans;
}

bool blank(const QString& s) {
    return s.trimmed().isEmpty();
}

bool breaksLine(const QString& s) {
    return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n'));
}

QString entryLine(const PhonebookEntry& e) {
    return e.position + QLatin1Char(',') + e.number + QLatin1Char(',') + e.name + QLatin1Char(',') +
           QString::number(e.server) + QStringLiteral("\r\n");
}

}  // namespace

QList<PhonebookEntry> PhonebookEntries(const QString& phonebookText) {
    QList<PhonebookEntry> entries;
    for (const EntrySpan& span : entrySpans(phonebookText)) {
        entries.append(span.entry);
    }
    return entries;
}

QString WithServerFields(const QString& phonebookText, const QList<int>& servers) {
    const QList<EntrySpan> spans = entrySpans(phonebookText);
    QString text = phonebookText;
    // From the last line up, so that the earlier spans stay where they are.
    for (qsizetype i = std::min(spans.size(), servers.size()) - 1; i >= 0; --i) {
        const EntrySpan& span = spans[i];
        // A line of fewer fields has no server field: its last field is the
        // number or the name.
        if (QStringView(text).mid(span.start, span.end - span.start).count(QLatin1Char(',')) <
            kEntryCommas) {
            continue;
        }
        const qsizetype field = text.lastIndexOf(QLatin1Char(','), span.end - 1) + 1;
        text.replace(field, span.end - field, QString::number(servers[i]));
    }
    return text;
}

QString FirstFreePosition(const QList<PhonebookEntry>& entries) {
    qsizetype i = 0;
    while (i < entries.size() && leadingNumber(entries[i].position) <= i + 1) {
        ++i;
    }
    return QString::number(i + 1);
}

// A position is a positive number in digits alone: a sign, a letter or a
// comma would be written into the line and never found again, and a comma
// would shift the entry's fields.
bool validPosition(const QString& position) {
    const QString digits = position.trimmed();
    bool ok = false;
    const int value = digits.toInt(&ok);
    return ok && value > 0 &&
           std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); });
}

EntryRefusal CheckEntry(const QString& position, const QString& number, const QString& name) {
    if (breaksLine(position) || (!blank(position) && !validPosition(position))) {
        return EntryRefusal::Position;
    }
    if (number.contains(QLatin1Char(',')) || breaksLine(number)) {
        return EntryRefusal::Number;
    }
    if (blank(name) || name.contains(QLatin1Char(',')) || breaksLine(name)) {
        return EntryRefusal::Name;
    }
    return EntryRefusal::None;
}

bool Phonebook::PositionUsed(const QString& position) const {
    for (const EntrySpan& span : entrySpans(text_)) {
        if (span.entry.position == position) {
            return true;
        }
    }
    return false;
}

bool Phonebook::PutEntry(const PhonebookEntry& entry) {
    if (!hasHeader() || blank(entry.position) ||
        CheckEntry(entry.position, entry.number, entry.name) != EntryRefusal::None) {
        return false;
    }
    const QList<EntrySpan> spans = entrySpans(text_);
    const int wanted = leadingNumber(entry.position);
    const QString line = entryLine(entry);
    qsizetype at = -1;
    for (const EntrySpan& span : spans) {
        if (span.entry.position == entry.position) {
            // Replaced in its place: the old line and its CRLF go.
            text_.replace(span.start, std::min(span.end + 2, text_.size()) - span.start, line);
            return SavePhonebook();
        }
        if (at < 0 && leadingNumber(span.entry.position) > wanted) {
            at = span.start;
        }
    }
    if (at < 0) {
        if (spans.isEmpty()) {
            // Right after the header's line.
            const qsizetype lineFeed =
                text_.indexOf(QLatin1Char('\n'), FindAfter(kPhonebookHeader, text_, 1) - 1);
            at = lineFeed < 0 ? text_.size() : lineFeed + 1;
        } else {
            at = std::min(spans.last().end + 2, text_.size());
        }
    }
    // A last line without its line break gets one before the new line.
    text_.insert(
        at, at > 0 && text_[at - 1] != QLatin1Char('\n') ? QStringLiteral("\r\n") + line : line);
    return SavePhonebook();
}

bool Phonebook::RemoveEntry(const QString& position) {
    for (const EntrySpan& span : entrySpans(text_)) {
        if (span.entry.position == position) {
            text_.remove(span.start, std::min(span.end + 2, text_.size()) - span.start);
            return SavePhonebook();
        }
    }
    return false;
}

}  // namespace pelora::storage
