// The byte exchange with a CM11/CM12 X10 power-line interface that carries
// one command: an address message and a function message, each sent as a
// header and a code, confirmed by the interface's checksum, acknowledged with
// 0x00 and finished by the interface's 0x55.
#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>

#include "serialport.h"
#include "x10devices.h"

namespace pelora::devices::cm11 {

// Every header has this bit (the sync bit); function headers add kFunction.
constexpr uint8_t kHeader = 0x04;
constexpr uint8_t kFunction = 0x02;
// Dim and bright steps sit above these three bits of the header.
constexpr int kDimShift = 3;
// Sent after a correct checksum: "transmit it".
constexpr uint8_t kChecksumOk = 0x00;
// The interface's "done, ready for the next".
constexpr uint8_t kReady = 0x55;
// The interface has received data it wants to hand over; answered with
// kUploadAck, after which it sends its buffer.
constexpr uint8_t kUploadPoll = 0x5A;
constexpr uint8_t kUploadAck = 0xC3;
// After a power failure the interface asks for the time.
constexpr uint8_t kTimeRequest = 0xA5;
constexpr uint8_t kSetTime = 0x9B;
// The answer to a time request: kSetTime, five bytes of zero time, and the
// final byte with the monitored house code bits.
inline const QByteArray kTimeMessage = QByteArray("\x9B\x00\x00\x00\x00\x00\x07", 7);

constexpr int kAttempts = 3;
// Waiting for a reply: up to this many polls, each after a pause.
constexpr int kReplyPolls = 10;
constexpr std::chrono::milliseconds kPollPause{100};
// Bounds that keep a babbling interface from holding the link for ever.
constexpr int kMaxDrainReads = 50;
constexpr int kMaxInterruptions = 10;  // upload polls and time requests per attempt

// Pauses for the given time; returns false when the wait was cut short
// because the work is being stopped.
using Pause = std::function<bool(std::chrono::milliseconds)>;
// A pause that just sleeps.
Pause SleepingPause();

inline uint8_t Checksum(uint8_t header, uint8_t code) {
    return uint8_t(header + code);
}

// The header of the address message (dim and bright carry their steps in
// it; the function header is this plus kFunction).
uint8_t AddressHeader(X10Function function, int dimPercent);

enum class SendResult {
    Confirmed,     // both halves confirmed
    NotConfirmed,  // no confirmation within the attempts
    PortFailed,    // the port failed (see portError and detail)
    Stopped,       // the pause was cut short
};

struct SendOutcome {
    SendResult result = SendResult::NotConfirmed;
    SerialError portError = SerialError::None;
    QString detail;  // why it failed, for the user; empty on success
    bool ok() const { return result == SendResult::Confirmed; }
};

// Sends one command to house index 1..16 and unit index 1..16 on a port set
// to 4800 baud, 8 data bits.
SendOutcome SendX10Command(SerialPort& port, int house, int unit, X10Function function,
                           int dimPercent, const Pause& pause = SleepingPause());

}  // namespace pelora::devices::cm11
