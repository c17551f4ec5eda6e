// Reading and writing the program's text files.
//
// Files are written in UTF-8 with CRLF line ends. Older Windows builds wrote
// Windows-1252, and files edited by hand may mix both, so each line is decoded
// on its own: a line that is valid UTF-8 is UTF-8, any other is Windows-1252.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace pelora::storage {

// Decodes file bytes line by line (see above). A leading UTF-8 byte-order mark
// is dropped; a UTF-16 byte-order mark makes the whole file UTF-16.
QString decodeFileText(const QByteArray& bytes);

// Encodes text for a file (UTF-8, no byte-order mark).
QByteArray encodeFileText(const QString& text);

// What reading a file found.
struct FileBytes {
    enum class State { Missing, Read, Unreadable };
    State state = State::Missing;
    QByteArray bytes;
    QString error;  // why an existing file could not be read
};
FileBytes readFileBytes(const QString& path);

// Reads a whole file as text; nullopt when it is missing or cannot be read.
std::optional<QString> readTextFile(const QString& path);

// Replaces a file atomically: the bytes go to a temporary file in the same
// folder ("<name>.tmp-XXXXXX"), which is flushed and then renamed over the
// target, and the folder is flushed, so a crash leaves either the old or the
// new file, never a cut one. New files are readable by their owner only.
// Returns false (and leaves the old file) on any failure.
bool writeFileAtomically(const QString& path, const QByteArray& bytes);

// Removes temporary files that saves interrupted by a crash left beside the
// named files of the folder. Returns how many were removed.
int removeStaleTemporaryFiles(const QString& folder, const QStringList& fileNames);

// Appends bytes to a file, creating it readable by its owner only.
bool appendToFile(const QString& path, const QByteArray& bytes);

// Problems met with the user's files, each told once: a file that could not
// be read is not written again, and the user must learn why.
class FileProblems {
public:
    // Where a message has to reach: the status line and the status log, or
    // also a notice the user cannot miss (a file was set aside).
    enum class Reach { StatusLine, MustBeSeen };

    // Records message unless one with this key was recorded before.
    void report(const QString& key, const QString& message, Reach reach = Reach::StatusLine);

    // The messages recorded since the last call.
    QStringList takeNew();
    // The messages of Reach::MustBeSeen recorded since the last call (they
    // are among takeNew's too).
    QStringList takeMustBeSeen();

private:
    QStringList keys_;
    QStringList new_;
    QStringList mustBeSeen_;
};

}  // namespace pelora::storage
