/*
 * Plays the interface side of a CM11 serial exchange. Interface is a byte-driven state machine: a
 * header and a code draw a checksum, and the computer's 0x00 makes it record the decoded address
 * or command and answer ready. Option counters, used up as messages arrive, divert some messages
 * into upload polls or time requests. PtySimulator feeds bytes read on its own thread to one
 * Interface, writes the answers back and keeps a hex transcript, with one mutex shared by that
 * thread and the getters.
 */
#include "cm11sim.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "ptypeer.h"

namespace pelora::cm11sim {

namespace {

// The interface's protocol bytes.
constexpr uint8_t kFunctionBit = 0x02;
// Dim steps sit above bit 2 of a function header: header 0x16 gives 0x16 >> 3 = 2 steps.
constexpr int kDimShift = 3;
constexpr uint8_t kAcknowledge = 0x00;
constexpr uint8_t kReady = 0x55;
constexpr uint8_t kUploadPoll = 0x5A;
constexpr uint8_t kUploadAck = 0xC3;
constexpr uint8_t kTimeRequest = 0xA5;
constexpr int kTimeMessageLength = 7;

// Code values back to house letters A..P and unit numbers 1..16.
constexpr std::array<int, 16> kIndexOfCode = {13, 5, 3, 11, 15, 7, 1, 9,
                                              14, 6, 4, 12, 16, 8, 2, 10};

const char* const kFunctionNames[16] = {
    "all-u-off", "all-l-on",  "on",         "off",        "dim",          "bri",
    "all-l-off", "extended",  "hail-req",   "hail-ack",   "preset-dim-1", "preset-dim-2",
    "ext-data",  "status-on", "status-off", "status-req",
};

// Takes a four-bit code to 1..16 through kIndexOfCode and from there to 'A'..'P'; callers pass the
// high nibble already shifted down.
QChar houseLetter(uint8_t code) {
    return QChar(u'A' + kIndexOfCode[code & 0x0F] - 1);
}

QByteArray one(uint8_t byte) {
    return QByteArray(1, char(byte));
}

}  // namespace

// The cast to uint8_t stops bytes from 0x80 up from printing as negative numbers; an empty array
// gives an empty string.
QString HexBytes(const QByteArray& bytes) {
    QStringList parts;
    for (const char byte : bytes) {
        parts << QStringLiteral("%1").arg(uint8_t(byte), 2, 16, QLatin1Char('0')).toUpper();
    }
    return parts.join(QLatin1Char(' '));
}

// In silent mode no byte changes the state. Where the computer sends anything but the expected
// acknowledgement, that byte starts a new message.
QByteArray Interface::Receive(uint8_t byte) {
    if (options_.silent) {
        return {};
    }
    switch (state_) {
        case State::Idle:
            return header(byte);
        case State::Code:
            return message(byte);
        case State::Acknowledge:
            if (byte == kAcknowledge) {
                return transmit();
            }
            return header(byte);  // the computer started over
        case State::UploadAck:
            if (byte == kUploadAck) {
                state_ = State::Idle;
                return options_.upload;
            }
            return header(byte);
        case State::TimeMessage:
            if (++timeBytes_ == kTimeMessageLength) {
                ++timeMessages_;
                state_ = State::TimeAck;
            }
            return {};
        case State::TimeAck:
            if (byte == kAcknowledge) {
                state_ = State::Idle;
                return one(kReady);
            }
            return header(byte);
    }
    return {};
}

// A 0x00 while idle is dropped uncounted; any other byte becomes the header and is counted,
// repeats included.
QByteArray Interface::header(uint8_t byte) {
    if (byte == kAcknowledge) {
        return {};  // a stray acknowledgement: nothing to transmit
    }
    header_ = byte;
    ++headers_;
    state_ = State::Code;
    return {};
}

// A pending time request applies to any header and is checked first; an upload poll applies only
// to an address header. Otherwise the answer is header plus code modulo 256: 0x04 + 0x2B = 0x2F,
// 0xF0 + 0x20 = 0x10, and it is one more while bad checksums remain.
QByteArray Interface::message(uint8_t code) {
    code_ = code;
    if (options_.timeRequests > 0) {
        --options_.timeRequests;
        timeBytes_ = 0;
        state_ = State::TimeMessage;
        return one(kTimeRequest);
    }
    if (options_.uploadPolls > 0 && (header_ & kFunctionBit) == 0) {
        --options_.uploadPolls;
        state_ = State::UploadAck;
        return one(kUploadPoll);
    }
    uint8_t checksum = uint8_t(header_ + code_);
    checksumBad_ = options_.badChecksums > 0;
    if (checksumBad_) {
        --options_.badChecksums;
        ++checksum;
    }
    state_ = State::Acknowledge;
    return one(checksum);
}

// An address only sets address_, with the house from the code's high nibble and the unit from its
// low one; a function is recorded against the latest address, with its name from the low nibble
// and any dim steps.
QByteArray Interface::transmit() {
    if (checksumBad_) {
        ++acknowledgedBad_;
    }
    if ((header_ & kFunctionBit) == 0) {
        address_ = QString(houseLetter(code_ >> 4)) + QString::number(kIndexOfCode[code_ & 0x0F]);
    } else {
        QString command = address_ + QLatin1Char(' ') + QLatin1String(kFunctionNames[code_ & 0x0F]);
        const int steps = header_ >> kDimShift;
        if (steps > 0) {
            command += QLatin1Char(' ') + QString::number(steps);
        }
        commands_ << command;
    }
    state_ = State::Idle;
    return one(kReady);
}

// On failure ok_ stays false and no thread starts; the thread starts last, after every field it
// reads is set.
PtySimulator::PtySimulator(Options options) : interface_(options) {
    ptypeer::Ends ends;
    if (!ptypeer::Open(ends)) {
        return;
    }
    master_ = ends.master;
    slave_ = ends.slave;
    wake_[0] = ends.wake[0];
    wake_[1] = ends.wake[1];
    slavePath_ = ends.slavePath;
    ok_ = true;
    hangUpAfter_ = options.hangUpAfter;
    thread_ = std::thread([this] { run(); });
}

// The wake byte ends run()'s poll(); joining first keeps the thread off descriptors that are about
// to close.
PtySimulator::~PtySimulator() {
    if (thread_.joinable()) {
        const char stop = 0;
        (void)!::write(wake_[1], &stop, 1);
        thread_.join();
    }
    ptypeer::CloseAll({master_, slave_, wake_[0], wake_[1]});
}

void PtySimulator::setLog(std::function<void(const QString&)> log) {
    std::lock_guard lock(mutex_);
    log_ = std::move(log);
}

void PtySimulator::run() {
    for (;;) {
        pollfd waits[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (waits[1].revents != 0) {
            return;
        }
        char buffer[256];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            return;
        }
        QByteArray answer;
        QStringList sent;  // commands that went out to the power line
        for (ssize_t i = 0; i < n; ++i) {
            // received_ counts over the whole session. With hangUpAfter 3 the fourth byte closes
            // the line, only the bytes of this read before it are recorded, and answers built from
            // them go unsent.
            if (hangUpAfter_ >= 0 && received_++ == hangUpAfter_) {
                // The line goes dead in the middle of the exchange.
                record('>', QByteArray(buffer, i));
                ::close(master_);
                master_ = -1;
                return;
            }
            std::lock_guard lock(mutex_);
            const qsizetype before = interface_.commands().size();
            answer += interface_.Receive(uint8_t(buffer[i]));
            sent += interface_.commands().mid(before);
        }
        record('>', QByteArray(buffer, n));
        if (!answer.isEmpty()) {
            record('<', answer);
            (void)!::write(master_, answer.constData(), size_t(answer.size()));
        }
        std::lock_guard lock(mutex_);
        for (const QString& command : sent) {
            if (log_) {
                log_(QStringLiteral("command: ") + command);
            }
        }
    }
}

// Runs in one direction merge, so reads of 04 and then 2B give "> 04 2B", while the log sees each
// run. The log runs with mutex_ held, so it must not call the getters.
void PtySimulator::record(char direction, const QByteArray& bytes) {
    std::lock_guard lock(mutex_);
    const QString prefix = QString(QLatin1Char(direction)) + QLatin1Char(' ');
    if (!transcript_.isEmpty() && transcript_.last().startsWith(prefix)) {
        transcript_.last() += QLatin1Char(' ') + HexBytes(bytes);
    } else {
        transcript_ << prefix + HexBytes(bytes);
    }
    if (log_) {
        log_(prefix + HexBytes(bytes));
    }
}

QStringList PtySimulator::transcript() const {
    std::lock_guard lock(mutex_);
    return transcript_;
}

QStringList PtySimulator::commands() const {
    std::lock_guard lock(mutex_);
    return interface_.commands();
}

int PtySimulator::acknowledgedBadChecksums() const {
    std::lock_guard lock(mutex_);
    return interface_.acknowledgedBadChecksums();
}

int PtySimulator::timeMessages() const {
    std::lock_guard lock(mutex_);
    return interface_.timeMessages();
}

int PtySimulator::headers() const {
    std::lock_guard lock(mutex_);
    return interface_.headers();
}

}  // namespace pelora::cm11sim
