// The call list file: "[CALLS]", one line per finished call
// "remote,date,time,duration,type,server", "[END]". Held in memory as one
// text and rewritten whole after every change.
#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QTime>

#include "listfile.h"

namespace pelora::storage {

inline const QString kEmptyCallList = QStringLiteral("[CALLS]\r\n[END]\r\n");

// Call kinds, as stored in the type field.
enum CallKindCode : int {
    kCallIncomingAnswered = 1,
    kCallOutgoingAnswered = 2,
    kCallMissed = 3,
    kCallRejected = 4,
    kCallOutgoingUnanswered = 5,
};

struct CallRecord {
    QString remote;
    QString date;
    QString time;
    QString duration;
    int type = 0;
    int server = 0;
};

// The line for a finished call, CRLF included. Without a start moment (an
// outgoing call never answered) the date and time are those of now and the
// duration is zero. Dates use English month abbreviations ("03-Mar-2005")
// whatever the desktop's language, so files read the same everywhere. The
// remote text comes from the caller, so it passes through CallRecordField.
QString FormatCallRecord(const QString& remote, const QDate& startDate, const QTime& startTime,
                         const QDateTime& now, int kind, int server);

// Text from outside without control characters (line breaks among them)
// and without the given delimiters.
QString WithoutControlsAnd(const QString& text, QStringView delimiters);

// Text from outside made safe for a record field: without line breaks,
// other control characters and commas, so a record stays one line of six
// fields whatever a caller sends.
QString CallRecordField(const QString& text);

// "hh:mm:ss" for a number of seconds (hours may exceed 24).
QString formatHms(qint64 seconds);

// The records of a call list text, oldest first. Lines without a comma are
// skipped; a line with too few commas gives empty fields; "[END]" ends it.
QList<CallRecord> ParseCallList(const QString& text);

class CallList {
public:
    explicit CallList(QString path);

    void setProblems(FileProblems* problems);

    // Reads the whole file, replacing the text in memory; a missing file is
    // created in its empty form, a file without its "[CALLS]" line is kept
    // aside and starts anew (ListFile), and one that lost its "[END]" line
    // gets it back. A file that
    // cannot be read leaves the text in memory as it is (the empty list at
    // first) and is not written.
    void load();

    const QString& text() const { return text_; }

    // Adds a record line before the "[END]" line and rewrites the file.
    // Nothing is recorded when the text lacks "[CALLS]" or the "[END]" line.
    bool AppendCallRecord(const QString& line);

    // Removes the first line holding remote,date,time (compared exactly).
    // The caller saves.
    bool RemoveCallRecord(const QString& remote, const QString& date, const QString& time);

    // Empties the list in memory. The caller saves.
    void ClearCallList();

    // Writes text, cut after its last "]", plus one line break; a text that
    // lost its "[END]" line gets it back first.
    bool SaveCallList(const QString& text);

private:
    bool write();

    ListFile file_;
    FileProblems* problems_ = nullptr;
    QString text_;
};

}  // namespace pelora::storage
