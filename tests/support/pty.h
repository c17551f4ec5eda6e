// A pseudo-terminal pair standing in for a serial line: the code under test
// opens the slave by its path, the test (or a simulator) speaks on the master.
#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>

namespace pelora::test {

class PtyPair {
public:
    // Opens a pair; the slave stays open here too, so that the master does
    // not see a hang-up between the opens of the code under test.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return master_ >= 0; }
    int master() const { return master_; }
    const QString& slavePath() const { return slavePath_; }

    // Writes all of bytes on the master.
    bool send(const QByteArray& bytes);
    // Reads from the master until count bytes came or the time ran out.
    QByteArray receive(qsizetype count, std::chrono::milliseconds timeout);
    // Bytes waiting to be read on the slave side.
    int pendingOnSlave() const;
    // The slave's line settings, as any user of the slave sees them.
    int slaveFd() const { return slave_; }
    // Closes the master: the slave's users see the line hang up.
    void hangUp();

private:
    int master_ = -1;
    int slave_ = -1;
    QString slavePath_;
};

}  // namespace pelora::test
