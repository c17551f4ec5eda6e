// What the program does with a user's file that is not what it should be:
// junk, a cut file, another kind of file, or a file of another user. It is
// never lost and never changed behind the user's back.
#pragma once

#include <QByteArray>
#include <QString>

namespace pelora::storage {

class FileProblems;

// The copy of a damaged file sits beside it under its name and this suffix.
inline const QString kKeptSuffix = QStringLiteral(".bad");

// Whether decoded file text reads as text a person could have written: a
// control character (tab and line ends aside) now and then is a slip, but
// random bytes hold one in every eight or so.
bool LooksLikeText(const QString& text);

// Copies a damaged file's original to "<path>.bad" (replacing an older copy)
// and tells the user that the file starts anew and where the original went.
// False, with the user told, when no copy could be made: the original must
// then stay as it is. `what` names the file's kind ("settings").
bool KeepAside(const QString& path, const QByteArray& original, const QString& what,
               FileProblems* problems);

// Replaces a user's file atomically (writeFileAtomically). A file that
// belonged to another user becomes a file of ours by this, so the user is
// told once.
bool ReplaceUserFile(const QString& path, const QByteArray& bytes, FileProblems* problems);

}  // namespace pelora::storage
