#include "statuslog.h"

#include <QFile>
#include <QLocale>

#include "textfile.h"

namespace pelora::storage {

void StatusLog::collect(const QString& text) {
    std::lock_guard lock(mutex_);
    pending_ += text;
    if (pending_.size() > kMaxPending) {
        // Keep the newest texts: they explain the state the user reports.
        pending_.remove(0, pending_.size() - kMaxPending);
    }
}

QString StatusLog::pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

bool StatusLog::WriteStatusLog(const QTime& now) {
    std::lock_guard lock(mutex_);
    const QString record = QLocale::system().toString(now, QLocale::ShortFormat) +
                           QStringLiteral(":  ") + pending_ + QStringLiteral("\r\n");
    if (!appendToFile(path_, encodeFileText(record))) {
        return false;
    }
    pending_.clear();
    return true;
}

bool StatusLog::deleteFile() const {
    return !QFile::exists(path_) || QFile::remove(path_);
}

}  // namespace pelora::storage
