// The settings file: an INI ("profile") file read and written one key at a
// time, with the rules of the classic profile functions.
//
// - Section and key names are compared without regard to case and without
//   the spaces around them; the first section of a name and its first key of
//   a name are the ones read and written.
// - Values lose the spaces around them and one pair of enclosing quotes.
// - A missing file or key reads as the default; the first write creates the
//   file (readable by its owner only).
// - A write replaces the key's line in place, or adds the key at the end of
//   its section, or adds the section at the end of the file; every other line
//   stays as it was. Each rewrite replaces the file atomically.
// - A file that exists but cannot be read is never written: from then on the
//   object keeps the settings in memory. A file that is not settings when
//   judged as a whole (binary junk, NULs, random bytes, another kind of file)
//   reads as empty, and the first rewrite keeps the original beside it as
//   "<name>.bad".
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace pelora::storage {

class FileProblems;

// The parsed text of a profile file. Kept as lines so that a rewrite keeps
// comments, blank lines, unknown sections and damaged lines untouched.
class ProfileText {
public:
    static ProfileText parse(const QString& text);

    // The raw value of section/key (spaces and quotes removed), if present.
    std::optional<QString> value(const QString& section, const QString& key) const;

    // Sets section/key to value. Returns false, changing nothing, when the
    // names or the value could break the file's structure (a line break, a
    // key holding "=" or starting with "[", an empty name).
    bool setValue(const QString& section, const QString& key, const QString& value);

    // Removes the first line of section/key. Returns whether one was removed.
    bool removeKey(const QString& section, const QString& key);

    // The names of the keys of a section, in file order, without duplicates.
    QStringList keys(const QString& section) const;

    // The file text: every line ended by CRLF.
    QString toText() const;

private:
    struct Location {
        qsizetype section = -1;     // line of the section header, -1 when absent
        qsizetype key = -1;         // line of the key, -1 when absent
        qsizetype sectionEnd = -1;  // one past the section's last non-blank line
    };
    Location locate(const QString& section, const QString& key) const;

    QStringList lines_;
};

class ProfileFile {
public:
    explicit ProfileFile(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }

    // Problems are told here (may be null).
    void setProblems(FileProblems* problems) { problems_ = problems; }

    // Whether the settings live in memory only (the file could not be read).
    bool heldInMemory() const { return memory_.has_value(); }

    // The sections a file of the program's has; a file with none of them
    // is not settings. Without them any section counts.
    void setKnownSections(QStringList sections) { knownSections_ = std::move(sections); }

    // Text value, cut to bufferSize - 1 characters as a fixed buffer would cut
    // it (the default is cut the same way).
    QString readText(const QString& section, const QString& key, const QString& defaultValue,
                     int bufferSize = kTextBufferSize) const;

    // Integer value: the leading decimal number (optional minus sign) of the
    // value; a value that does not start with one reads as 0; a missing or
    // empty value reads as the default.
    int readInt(const QString& section, const QString& key, int defaultValue) const;

    // Writes one key. Returns false when the file could not be written.
    bool writeText(const QString& section, const QString& key, const QString& value) const;
    bool writeInt(const QString& section, const QString& key, int value) const;
    bool removeKey(const QString& section, const QString& key) const;
    QStringList keys(const QString& section) const;

    static constexpr int kTextBufferSize = 255;
    static constexpr int kKeyMapBufferSize = 512;

    // The file read once, for reading many keys (see ReadText, ReadInt).
    ProfileText snapshot() const;
    // Several changes in one rewrite: change edits the text and returns
    // false to write nothing.
    bool update(const std::function<bool(ProfileText&)>& change) const;

private:
    ProfileText load() const;
    bool store(const ProfileText& text) const;
    QString fileName() const;
    void report(const QString& kind, const QString& message) const;

    QString path_;
    FileProblems* problems_ = nullptr;
    QStringList knownSections_;
    // Reading is what finds these out, and readers hold the file const.
    mutable std::optional<ProfileText> memory_;   // the file could not be read
    mutable std::optional<QByteArray> unparsed_;  // the damaged original
};

// ProfileFile::readText and readInt on a text already read.
QString ReadText(const ProfileText& text, const QString& section, const QString& key,
                 const QString& defaultValue, int bufferSize = ProfileFile::kTextBufferSize);
int ReadInt(const ProfileText& text, const QString& section, const QString& key, int defaultValue);

// The profile integer reader on a text: leading spaces, an optional minus
// sign and decimal digits; 0 when there are none. Saturates at the int range.
int profileInt(const QString& text);

}  // namespace pelora::storage
