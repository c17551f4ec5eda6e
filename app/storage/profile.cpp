/*
 * Keeps a settings file as a list of lines and reads or edits one section/key at a time, so a
 * rewrite leaves every other line as it was. ProfileText holds the lines; locate finds a section's
 * header, its key and where the section ends, and value, setValue, removeKey and keys build on it.
 * ProfileFile::load reads and decodes the file, judging it with looksLikeSettings first, and store
 * writes it back. Before the first rewrite, store keeps aside an original that did not look like
 * settings; when the file cannot be read or kept aside, the object falls back to memory. Unless
 * the settings are held in memory, every read or write call loads the file afresh, so update is
 * the way to make several edits in one rewrite.
 */
#include "profile.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <limits>

#include "textfile.h"
#include "userfile.h"

namespace pelora::storage {

namespace {

// Example: "a\r\nb\rc\n" becomes "a\nb\nc\n", which splits into a, b, c and an empty last part
// that is dropped; an empty text gives one empty part, also dropped, so no lines.
QStringList splitLines(const QString& text) {
    // CRLF, LF and a CR alone (old Mac files) all end a line.
    QString normalized = text;
    // CRLF must go first; replacing the lone CR first would turn each CRLF into two breaks and add
    // an empty line.
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = normalized.split(QLatin1Char('\n'));
    // A final line break ends the last line rather than starting an empty one.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// The section name of a header line "[name]", or nullopt for any other line.
std::optional<QString> sectionName(const QString& line) {
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(QLatin1Char('['))) {
        return std::nullopt;
    }
    const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
    if (close < 0) {
        return std::nullopt;
    }
    // Text after the first ']' is ignored: "[ Audio ] ; note" gives "Audio", and "[]" gives an
    // empty name.
    return trimmed.mid(1, close - 1).trimmed();
}

struct KeyLine {
    QString key;
    QString value;
};

// Splits at the first '=', so a value may itself hold '=': "a = b=c" gives key "a" and value
// "b=c". A line whose key part starts with ';' is a comment even when it holds '='.
std::optional<KeyLine> keyLine(const QString& line) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) {
        return std::nullopt;
    }
    QString key = line.left(eq).trimmed();
    if (key.isEmpty() || key.startsWith(QLatin1Char(';'))) {
        return std::nullopt;
    }
    return KeyLine{std::move(key), line.mid(eq + 1).trimmed()};
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Only a matching pair of the same quote kind is removed: 'x' gives x, a value opening with " and
// closing with ' stays whole, and a single quote character is kept.
QString unquote(const QString& value) {
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && value.back() == first) {
            return value.mid(1, value.size() - 2);
        }
    }
    return value;
}

// Checked on names only, so a header or key holding NULs or other control characters counts as
// damaged.
bool hasControl(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

// Whether a file's text is settings, judged on the whole: its lines are
// mostly section headers and keys with printable names, and comments, with a
// section of the program's when it knows its sections. Values are not
// judged: scrambled ones hold control characters. Random bytes may hold a
// "[GENERAL]" line, but not this; a hand-edited file with a stray line or
// byte passes, and its odd lines are kept as they are. UTF-16 without its
// byte-order mark has a NUL in every other character of its names.
bool looksLikeSettings(const QString& text, const QStringList& knownSections) {
    qsizetype wellFormed = 0;
    qsizetype damaged = 0;
    // With no known sections any file passes the section test; otherwise at least one header must
    // name one of them.
    bool knownSection = knownSections.isEmpty();
    for (const QString& line : splitLines(text)) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty()) {
            continue;
        }
        // Headers are tried first, so "[a=b]" counts as a header and not as a key.
        if (const std::optional<QString> name = sectionName(line); name && !hasControl(*name)) {
            knownSection = knownSection || knownSections.contains(*name, Qt::CaseInsensitive);
            ++wellFormed;
        } else if (const std::optional<KeyLine> kv = keyLine(line); kv && !hasControl(kv->key)) {
            ++wellFormed;
        } else if (trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#'))) {
            ++wellFormed;
        } else {
            ++damaged;
        }
    }
    if (wellFormed == 0 && damaged == 0) {
        return true;  // blank: nothing to keep
    }
    // Damaged lines may equal but not outnumber the well-formed ones: 3 and 3 passes, 3 good and 4
    // damaged fails.
    return knownSection && damaged <= wellFormed;
}

// A line break in a name or value would split one setting across lines of the file.
bool hasLineBreak(const QString& s) {
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
}

}  // namespace

// Nothing is interpreted here; each lookup parses the lines it passes.
ProfileText ProfileText::parse(const QString& text) {
    ProfileText profile;
    profile.lines_ = splitLines(text);
    return profile;
}

// One pass: lines before the first matching header are skipped, and the scan stops at the next
// header, so a later section of the same name is never searched. Example: lines "[A]", "x=1",
// blank, "[B]" give section 0 and sectionEnd 2, leaving the blank line after any key inserted
// there.
ProfileText::Location ProfileText::locate(const QString& section, const QString& key) const {
    Location where;
    const QString wantedSection = section.trimmed();
    const QString wantedKey = key.trimmed();
    for (qsizetype i = 0; i < lines_.size(); ++i) {
        const std::optional<QString> name = sectionName(lines_[i]);
        if (where.section < 0) {
            if (name && sameName(*name, wantedSection)) {
                where.section = i;
                where.sectionEnd = i + 1;
            }
            continue;
        }
        if (name) {
            break;  // the next section begins
        }
        if (!lines_[i].trimmed().isEmpty()) {
            where.sectionEnd = i + 1;
        }
        // The first key of the name wins; a later duplicate is never taken.
        if (where.key < 0) {
            const std::optional<KeyLine> kv = keyLine(lines_[i]);
            if (kv && sameName(kv->key, wantedKey)) {
                where.key = i;
            }
        }
    }
    return where;
}

std::optional<QString> ProfileText::value(const QString& section, const QString& key) const {
    const Location where = locate(section, key);
    if (where.key < 0) {
        return std::nullopt;
    }
    // Cannot be empty here: locate sets key only on a line that keyLine accepted.
    return unquote(keyLine(lines_[where.key])->value);
}

bool ProfileText::setValue(const QString& section, const QString& key, const QString& value) {
    const QString sectionTrimmed = section.trimmed();
    const QString keyTrimmed = key.trimmed();
    // The raw names are checked for line breaks as well, since trimming would hide one at either
    // end. A key holding '=' would be split at it on reading, one starting with '[' or ';' could
    // read as a header or comment, and a section holding ']' would end its header early.
    if (sectionTrimmed.isEmpty() || keyTrimmed.isEmpty() || hasLineBreak(section) ||
        hasLineBreak(key) || hasLineBreak(value) || keyTrimmed.contains(QLatin1Char('=')) ||
        keyTrimmed.startsWith(QLatin1Char('[')) || keyTrimmed.startsWith(QLatin1Char(';')) ||
        sectionTrimmed.contains(QLatin1Char(']'))) {
        return false;
    }
    const Location where = locate(sectionTrimmed, keyTrimmed);
    if (where.key >= 0) {
        // Keep the key as the file spells it.
        lines_[where.key] = keyLine(lines_[where.key])->key + QLatin1Char('=') + value;
        return true;
    }
    const QString line = keyTrimmed + QLatin1Char('=') + value;
    if (where.section >= 0) {
        // Inserted after the section's last non-blank line, so blank lines before the next section
        // stay below the new key.
        lines_.insert(where.sectionEnd, line);
        return true;
    }
    // A blank line separates the new section from the text above, unless the file is empty or
    // already ends blank.
    if (!lines_.isEmpty() && !lines_.last().trimmed().isEmpty()) {
        lines_.append(QString());
    }
    lines_.append(QLatin1Char('[') + sectionTrimmed + QLatin1Char(']'));
    lines_.append(line);
    return true;
}

// Only the first line of the key goes; a later duplicate in the section then becomes the one read.
bool ProfileText::removeKey(const QString& section, const QString& key) {
    const Location where = locate(section, key);
    if (where.key < 0) {
        return false;
    }
    lines_.removeAt(where.key);
    return true;
}

// Each name keeps the spelling of its first occurrence; later ones differing only in case are
// skipped. An empty key makes locate find only the section.
QStringList ProfileText::keys(const QString& section) const {
    QStringList result;
    const Location where = locate(section, QString());
    if (where.section < 0) {
        return result;
    }
    for (qsizetype i = where.section + 1; i < lines_.size(); ++i) {
        if (sectionName(lines_[i])) {
            break;
        }
        const std::optional<KeyLine> kv = keyLine(lines_[i]);
        if (kv && !result.contains(kv->key, Qt::CaseInsensitive)) {
            result.append(kv->key);
        }
    }
    return result;
}

// The last line ends with CRLF too, so splitLines on the result gives back the same lines, a
// trailing empty line included.
QString ProfileText::toText() const {
    QString text;
    for (const QString& line : lines_) {
        text += line;
        text += QLatin1String("\r\n");
    }
    return text;
}

// Digits stop growing at int max + 1, so a long number cannot overflow; a negative result may
// reach int min, a positive one is capped at int max. Examples: "  -42abc" gives -42,
// "99999999999" gives 2147483647, "-99999999999" gives -2147483648, and "abc" gives 0. A leading
// '+' is accepted.
int profileInt(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace()) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    long long value = 0;
    constexpr long long kLimit = static_cast<long long>(std::numeric_limits<int>::max()) + 1;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
        value = std::min(value * 10 + (text[i].unicode() - u'0'), kLimit);
    }
    if (negative) {
        return static_cast<int>(-value);
    }
    return static_cast<int>(std::min(value, kLimit - 1));
}

// A missing file reads as empty and drops any kept original. A file that does not look like
// settings reads as empty and leaves its bytes for store. An unreadable file switches the object
// to memory; later calls return memory_ before reading, so the problem is reported once.
ProfileText ProfileFile::load() const {
    if (memory_) {
        return *memory_;
    }
    const FileBytes file = readFileBytes(path_);
    switch (file.state) {
        case FileBytes::State::Missing:
            unparsed_.reset();
            return ProfileText();
        case FileBytes::State::Read: {
            const QString text = decodeFileText(file.bytes);
            if (!looksLikeSettings(text, knownSections_)) {
                // Read as empty; the original is kept aside before any rewrite.
                unparsed_ = file.bytes;
                return ProfileText();
            }
            unparsed_.reset();
            return ProfileText::parse(text);
        }
        case FileBytes::State::Unreadable:
            break;
    }
    memory_ = ProfileText();
    report(QStringLiteral("unreadable"),
           QStringLiteral("Cannot read %1 (%2): the settings are not saved until the next start.")
               .arg(fileName(), file.error));
    return *memory_;
}

// While in memory it returns false, as nothing reaches the disk. unparsed_ is cleared only after
// the copy aside succeeds; if the copy fails, the object works in memory from then on and the
// original is never overwritten.
bool ProfileFile::store(const ProfileText& text) const {
    if (memory_) {
        *memory_ = text;
        return false;
    }
    if (unparsed_) {
        if (!KeepAside(path_, *unparsed_, QStringLiteral("settings"), problems_)) {
            // Without the copy the original must stay: work on in memory.
            memory_ = text;
            return false;
        }
        unparsed_.reset();
    }
    return ReplaceUserFile(path_, encodeFileText(text.toText()), problems_);
}

QString ProfileFile::fileName() const {
    return QFileInfo(path_).fileName();
}

void ProfileFile::report(const QString& kind, const QString& message) const {
    if (problems_) {
        problems_->report(kind + QLatin1Char(':') + path_, message);
    }
}

ProfileText ProfileFile::snapshot() const {
    return load();
}

// The change runs on a fresh load; when it returns false, store is skipped and the file stays
// untouched.
bool ProfileFile::update(const std::function<bool(ProfileText&)>& change) const {
    ProfileText text = load();
    return change(text) && store(text);
}

// A bufferSize of 0 or 1 gives an empty string; with 255, at most 254 characters survive, the
// default included.
QString ReadText(const ProfileText& text, const QString& section, const QString& key,
                 const QString& defaultValue, int bufferSize) {
    const QString value = text.value(section, key).value_or(defaultValue);
    return value.left(std::max(0, bufferSize - 1));
}

// Only a missing or empty value takes the default; a value without leading digits, such as "x",
// reads as 0.
int ReadInt(const ProfileText& text, const QString& section, const QString& key, int defaultValue) {
    const std::optional<QString> value = text.value(section, key);
    if (!value || value->isEmpty()) {
        return defaultValue;
    }
    return profileInt(*value);
}

QString ProfileFile::readText(const QString& section, const QString& key,
                              const QString& defaultValue, int bufferSize) const {
    return ReadText(load(), section, key, defaultValue, bufferSize);
}

int ProfileFile::readInt(const QString& section, const QString& key, int defaultValue) const {
    return ReadInt(load(), section, key, defaultValue);
}

bool ProfileFile::writeText(const QString& section, const QString& key,
                            const QString& value) const {
    // Each call is one load and one rewrite; several keys at once belong in update.
    return update([&](ProfileText& text) { return text.setValue(section, key, value); });
}

bool ProfileFile::writeInt(const QString& section, const QString& key, int value) const {
    return writeText(section, key, QString::number(value));
}

bool ProfileFile::removeKey(const QString& section, const QString& key) const {
    return update([&](ProfileText& text) { return text.removeKey(section, key); });
}

QStringList ProfileFile::keys(const QString& section) const {
    return load().keys(section);
}

}  // namespace pelora::storage
