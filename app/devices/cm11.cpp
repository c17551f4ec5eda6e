#include "cm11.h"

#include <thread>

namespace pelora::devices::cm11 {

namespace {

// How a step of the exchange ended.
enum class Step {
    Done,         // go on
    AttemptLost,  // begin the next attempt
    Abort,        // the command ends now (outcome already set)
};

QByteArray bytes(std::initializer_list<uint8_t> values) {
    QByteArray out;
    for (const uint8_t value : values) {
        out.append(char(value));
    }
    return out;
}

bool isByte(const QByteArray& reply, uint8_t value) {
    return reply.size() == 1 && uint8_t(reply[0]) == value;
}

class Exchange {
public:
    Exchange(SerialPort& port, const Pause& pause) : port_(port), pause_(pause) {}

    SendOutcome run(uint8_t header, uint8_t address, uint8_t function) {
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            const Step step = attemptOnce(header, address, function);
            if (step == Step::Abort) {
                return outcome_;
            }
            if (step == Step::Done) {
                outcome_ = SendOutcome{SendResult::Confirmed, SerialError::None, {}};
                return outcome_;
            }
        }
        outcome_.result = SendResult::NotConfirmed;
        if (outcome_.detail.isEmpty()) {
            outcome_.detail = QStringLiteral("The X10 interface did not confirm the command.");
        }
        return outcome_;
    }

private:
    Step attemptOnce(uint8_t header, uint8_t address, uint8_t function) {
        if (Step step = sendAddress(header, address); step != Step::Done) {
            return step;
        }
        if (Step step = message(header + kFunction, function); step != Step::Done) {
            return step;
        }
        return Step::Done;
    }

    // The address message, serving upload polls and time requests that
    // arrive in its place without using up the attempt.
    Step sendAddress(uint8_t header, uint8_t address) {
        for (int interruptions = 0;; ++interruptions) {
            QByteArray reply;
            if (Step step = sendThenWait(bytes({header, address}), &reply); step != Step::Done) {
                return step;
            }
            if (isByte(reply, Checksum(header, address))) {
                return acknowledge();
            }
            if ((isByte(reply, kUploadPoll) || isByte(reply, kTimeRequest)) &&
                interruptions >= kMaxInterruptions) {
                outcome_.detail = QStringLiteral("The X10 interface keeps interrupting.");
                return drainThen(Step::AttemptLost);
            }
            if (isByte(reply, kUploadPoll)) {
                // Take the upload whole: wait for its first bytes, then read
                // until the line is quiet, so that none of it is taken for
                // the answer to the next header.
                QByteArray upload;
                if (Step step = sendThenWait(bytes({kUploadAck}), &upload); step != Step::Done) {
                    return step;
                }
                if (Step step = drainThen(Step::Done); step != Step::Done) {
                    return step;
                }
                continue;
            }
            if (isByte(reply, kTimeRequest)) {
                if (Step step = sendTime(); step != Step::Done) {
                    return step;
                }
                // The interface dropped the address when it asked for the
                // time: finish the time message, then send the address again.
                if (Step step = acknowledge(); step != Step::Done) {
                    return step;
                }
                continue;
            }
            // A wrong checksum (or none): acknowledging it would make the
            // interface send a corrupted address; start again instead.
            outcome_.detail = reply.isEmpty() ? QStringLiteral("The X10 interface does not answer.")
                                              : QStringLiteral(
                                                    "The X10 interface answered with a wrong "
                                                    "checksum.");
            return drainThen(Step::AttemptLost);
        }
    }

    // One header and code, checked by the interface's checksum, then
    // acknowledged.
    Step message(uint8_t header, uint8_t code) {
        QByteArray reply;
        if (Step step = sendThenWait(bytes({header, code}), &reply); step != Step::Done) {
            return step;
        }
        if (!isByte(reply, Checksum(header, code))) {
            outcome_.detail =
                QStringLiteral("The X10 interface did not confirm the function message.");
            return drainThen(Step::AttemptLost);
        }
        return acknowledge();
    }

    Step acknowledge() {
        QByteArray reply;
        if (Step step = sendThenWait(bytes({kChecksumOk}), &reply); step != Step::Done) {
            return step;
        }
        if (!isByte(reply, kReady)) {
            outcome_.detail = QStringLiteral("The X10 interface did not report ready.");
            return drainThen(Step::AttemptLost);
        }
        return Step::Done;
    }

    // A failed write is repeated once at once; if both fail, once more
    // after a pause; after that the command gives up.
    Step sendTime() {
        for (int round = 0; round < 2; ++round) {
            if (round > 0 && !pause_(kPollPause)) {
                return stopped();
            }
            for (int tries = 0; tries < 2; ++tries) {
                if (port_.Write(kTimeMessage)) {
                    return Step::Done;
                }
                if (port_.error() == SerialError::Vanished) {
                    return portFailed();
                }
            }
        }
        return portFailed();
    }

    Step send(const QByteArray& data) {
        if (port_.Write(data)) {
            return Step::Done;
        }
        if (port_.error() == SerialError::TimedOut) {
            outcome_.detail = port_.errorText();
            return drainThen(Step::AttemptLost);
        }
        return portFailed();
    }

    Step sendThenWait(const QByteArray& data, QByteArray* reply) {
        if (Step step = send(data); step != Step::Done) {
            return step;
        }
        return waitForReply(reply);
    }

    Step waitForReply(QByteArray* reply) {
        for (int poll = 0; poll < kReplyPolls; ++poll) {
            if (!pause_(kPollPause)) {
                return stopped();
            }
            if (Step step = read(reply); step != Step::Done) {
                return step;
            }
            if (!reply->isEmpty()) {
                return Step::Done;
            }
        }
        return Step::Done;
    }

    // Reads until the line is quiet, then goes on as next says.
    Step drainThen(Step next) {
        QByteArray got;
        if (Step step = read(&got); step != Step::Done) {
            return step;
        }
        for (int reads = 1; !got.isEmpty(); ++reads) {
            if (reads >= kMaxDrainReads) {
                outcome_ = {SendResult::NotConfirmed, SerialError::None,
                            QStringLiteral("The X10 interface does not stop sending.")};
                return Step::Abort;
            }
            if (!pause_(kPollPause)) {
                return stopped();
            }
            if (Step step = read(&got); step != Step::Done) {
                return step;
            }
        }
        return next;
    }

    Step read(QByteArray* into) {
        *into = port_.Read();
        if (port_.error() != SerialError::None) {
            return portFailed();
        }
        return Step::Done;
    }

    Step portFailed() {
        outcome_ = {SendResult::PortFailed, port_.error(), port_.errorText()};
        return Step::Abort;
    }

    Step stopped() {
        outcome_ = {SendResult::Stopped, SerialError::None, QStringLiteral("Stopped.")};
        return Step::Abort;
    }

    SerialPort& port_;
    const Pause& pause_;
    SendOutcome outcome_;
};

}  // namespace

Pause SleepingPause() {
    return [](std::chrono::milliseconds time) {
        std::this_thread::sleep_for(time);
        return true;
    };
}

uint8_t AddressHeader(X10Function function, int dimPercent) {
    if (function == X10Function::Dim || function == X10Function::Bright) {
        return uint8_t((X10DimSteps(dimPercent) << kDimShift) | kHeader);
    }
    return kHeader;
}

SendOutcome SendX10Command(SerialPort& port, int house, int unit, X10Function function,
                           int dimPercent, const Pause& pause) {
    const auto houseCode = X10Code(house);
    const auto unitCode = X10Code(unit);
    if (!houseCode || !unitCode) {
        return {SendResult::NotConfirmed, SerialError::None,
                QStringLiteral("There is no X10 address %1/%2.").arg(house).arg(unit)};
    }
    const uint8_t header = AddressHeader(function, dimPercent);
    const uint8_t address = uint8_t(*houseCode << 4 | *unitCode);
    const uint8_t code = uint8_t(*houseCode << 4 | uint8_t(function));
    return Exchange(port, pause).run(header, address, code);
}

}  // namespace pelora::devices::cm11
