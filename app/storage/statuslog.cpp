/*
 * Gathers status texts in a size-capped buffer under a mutex and appends them to the log file,
 * each write as one record that starts with the local short time and ends with CRLF.
 * WriteStatusLog writes the pending text as one record and clears it only when the append
 * succeeds, so a failed write keeps it for the next try. WriteRecord appends a single text
 * directly, without the buffer or the lock.
 */
#include "statuslog.h"

#include <QFile>
#include <QLocale>

#include "textfile.h"

namespace pelora::storage {

void StatusLog::collect(const QString& text) {
    std::lock_guard lock(mutex_);
    pending_ += text;
    // The cut counts characters from the front, so the oldest remaining text may start
    // mid-message.
    if (pending_.size() > kMaxPending) {
        // Keep the newest texts: they explain the state the user reports.
        pending_.remove(0, pending_.size() - kMaxPending);
    }
}

QString StatusLog::pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

namespace {
QString record(const QTime& now, const QString& text) {
    return QLocale::system().toString(now, QLocale::ShortFormat) + QStringLiteral(":  ") + text +
           QStringLiteral("\r\n");
}
}  // namespace

bool StatusLog::WriteStatusLog(const QTime& now) {
    std::lock_guard lock(mutex_);
    if (!appendToFile(path_, encodeFileText(record(now, pending_)))) {
        return false;
    }
    pending_.clear();
    return true;
}

bool StatusLog::WriteRecord(const QTime& now, const QString& text) {
    return appendToFile(path_, encodeFileText(record(now, text)));
}

// A file that does not exist counts as deleted.
bool StatusLog::deleteFile() const {
    return !QFile::exists(path_) || QFile::remove(path_);
}

}  // namespace pelora::storage
