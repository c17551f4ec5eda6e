// Reading and writing the program's text files.
//
// Files are written in UTF-8 with CRLF line ends. A file that is not valid
// UTF-8 was most likely written by an older Windows build, so it is read as
// Windows-1252 instead of being mangled.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace pelora::storage {

// Decodes file bytes: UTF-8 when valid (a leading byte-order mark is dropped),
// otherwise Windows-1252.
QString decodeFileText(const QByteArray& bytes);

// Encodes text for a file (UTF-8, no byte-order mark).
QByteArray encodeFileText(const QString& text);

// Reads a whole file as text; nullopt when it cannot be read.
std::optional<QString> readTextFile(const QString& path);

// Replaces a file atomically: the bytes go to a temporary file in the same
// folder, which is flushed and then renamed over the target, so a crash leaves
// either the old or the new file, never a cut one. New files are readable by
// their owner only. Returns false (and leaves the old file) on any failure.
bool writeFileAtomically(const QString& path, const QByteArray& bytes);

// Appends bytes to a file, creating it readable by its owner only.
bool appendToFile(const QString& path, const QByteArray& bytes);

}  // namespace pelora::storage
