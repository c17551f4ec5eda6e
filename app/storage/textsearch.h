// Search and edit operations on the in-memory call list and phonebook texts.
// Positions are 1-based character positions, 0 meaning "not found".
#pragma once

#include <QString>

namespace pelora::storage {

// The line that closes the records of the call list and the phonebook.
inline const QString kEndMarker = QStringLiteral("[END]");

// Searches key in text from position start, ignoring letter case. Returns the
// position just after the match, or 0 when key or text is empty, text is
// shorter than key, or there is no match.
qsizetype FindAfter(const QString& key, const QString& text, qsizetype start);

// The characters from start up to, not including, the next carriage return
// (or the end of the text). Empty when start is 0 or past the end.
QString ReadToLineEnd(const QString& text, qsizetype start);

// text with piece inserted before position at (clamped to the text).
QString InsertText(const QString& text, const QString& piece, qsizetype at);

// text without the characters from..to, both included (clamped to the text).
QString RemoveText(const QString& text, qsizetype from, qsizetype to);

// Reads a number the way the files' readers do: spaces, an optional sign and
// the leading decimal digits; 0 when there are none.
int leadingNumber(const QString& text);

// The text with every line ended by CRLF (files edited elsewhere may have
// bare LFs or bare CRs, which the line searches would not see as line ends).
QString withCrLf(const QString& text);

// The text cut after its last "]", so saving does not pile up line breaks. A
// text without any "]" is returned whole: cutting it would lose everything.
QString cutAfterLastBracket(const QString& text);

// Where the "[END]" line after position from starts, or -1. The marker is a
// line of its own: "[END]" inside a record is text.
qsizetype endMarkerLine(const QString& text, qsizetype from);

// The text with an "[END]" line after its records when it has the header
// line but lost the end one: the cut after the last "]" would otherwise
// fall inside the header or a record and lose what follows.
QString withEndLine(const QString& text, const QString& header);

}  // namespace pelora::storage
