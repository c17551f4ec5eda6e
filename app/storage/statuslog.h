// The status log: in debug mode the engine's texts are collected and appended
// to pelora.log, one record per write.
#pragma once

#include <QString>
#include <QTime>
#include <mutex>

namespace pelora::storage {

class StatusLog {
public:
    explicit StatusLog(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }

    // Adds text to what waits for the next write. Safe from any thread: the
    // engine's text callback collects here.
    void collect(const QString& text);

    // What waits for the next write.
    QString pending() const;

    // Appends one record to the file: the time in the desktop's short format,
    // ":  ", the collected text, a line break; then empties the collection.
    // On a failed write the collection is kept for the next one.
    bool WriteStatusLog(const QTime& now);

    // Appends one record with text alone, in debug mode or not: for what the
    // user must be able to find later (a settings file that was not saved).
    bool WriteRecord(const QTime& now, const QString& text);

    // Deletes the file. A file that does not exist is not an error.
    bool deleteFile() const;

    // The collection keeps at most this many characters: while debug mode is
    // off nothing writes it out, and a long session must not grow it forever.
    static constexpr qsizetype kMaxPending = 1 << 20;

private:
    QString path_;
    mutable std::mutex mutex_;
    QString pending_;  // guarded by mutex_
};

}  // namespace pelora::storage
