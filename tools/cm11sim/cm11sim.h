// A CM11 X10 interface as the computer sees it over the serial line: it
// answers messages with their checksum, takes the 0x00 acknowledgement as
// "transmit" and reports ready with 0x55. Switches make it misbehave the way
// real interfaces do: silence, wrong checksums, upload polls (0x5A) and time
// requests after a power failure (0xA5).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace pelora::cm11sim {

struct Options {
    bool silent = false;   // never answers
    int badChecksums = 0;  // the first n checksums are off by one
    int uploadPolls = 0;   // the first n address headers are answered with 0x5A
    int timeRequests = 0;  // the first n headers are answered with 0xA5
    int hangUpAfter = -1;  // receives this many bytes, then closes the line
    // What follows the computer's 0xC3: a buffer size, a mask and data.
    QByteArray upload = QByteArray("\x02\x00\x6E", 3);
};

// The interface's side of the protocol, without any I/O: bytes in, answer
// bytes out, and a record of what happened.
class Interface {
public:
    explicit Interface(Options options) : options_(std::move(options)) {}

    // One byte from the computer; returns what the interface answers.
    QByteArray Receive(uint8_t byte);

    // The commands sent onto the power line, as "C12 on" or "J1 dim 7".
    const QStringList& commands() const { return commands_; }
    // How often the computer acknowledged a checksum that was wrong (a real
    // interface would then send a corrupted message).
    int acknowledgedBadChecksums() const { return acknowledgedBad_; }
    // Time messages received.
    int timeMessages() const { return timeMessages_; }
    // Address and function headers received (including repeats).
    int headers() const { return headers_; }

private:
    enum class State { Idle, Code, Acknowledge, UploadAck, TimeMessage, TimeAck };

    QByteArray header(uint8_t byte);
    QByteArray message(uint8_t code);
    QByteArray transmit();

    Options options_;
    State state_ = State::Idle;
    uint8_t header_ = 0;
    uint8_t code_ = 0;
    bool checksumBad_ = false;
    int timeBytes_ = 0;
    QString address_;
    QStringList commands_;
    int acknowledgedBad_ = 0;
    int timeMessages_ = 0;
    int headers_ = 0;
};

// An Interface on a pseudo-terminal, served by a thread of its own. The
// program under test opens slavePath() as its serial port.
class PtySimulator {
public:
    explicit PtySimulator(Options options = {});
    ~PtySimulator();
    PtySimulator(const PtySimulator&) = delete;
    PtySimulator& operator=(const PtySimulator&) = delete;

    bool ok() const { return ok_; }
    const QString& slavePath() const { return slavePath_; }

    // Called on the simulator's thread for each line of the transcript as
    // it is completed and for each command sent to the power line.
    void setLog(std::function<void(const QString&)> log);

    // The bytes on the line, each run in one direction as one entry:
    // "> 04 2B" from the computer, "< 2F" from the interface.
    QStringList transcript() const;
    QStringList commands() const;
    int acknowledgedBadChecksums() const;
    int timeMessages() const;
    int headers() const;

private:
    void run();
    void record(char direction, const QByteArray& bytes);

    bool ok_ = false;
    int master_ = -1;  // the simulator's thread owns it once that runs
    int slave_ = -1;
    int wake_[2] = {-1, -1};
    QString slavePath_;
    mutable std::mutex mutex_;
    Interface interface_;                      // guarded by mutex_
    QStringList transcript_;                   // guarded by mutex_
    std::function<void(const QString&)> log_;  // guarded by mutex_
    int hangUpAfter_ = -1;
    int received_ = 0;  // simulator thread only
    std::thread thread_;
};

// "04 2B" for the bytes 0x04 0x2B.
QString HexBytes(const QByteArray& bytes);

}  // namespace pelora::cm11sim
