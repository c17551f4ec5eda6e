// One serial port over POSIX termios: open by path, raw 8-bit line settings,
// reads that never wait, writes with a short bound, and the modem lines.
//
// Every operation reports failure through its result and keeps the reason in
// error()/errorText(); nothing throws and nothing blocks beyond the write
// bound. A device without modem lines (a pseudo-terminal) reads CTS and DSR
// as on and ignores RTS and DTR, so that it can stand in for a real port.
#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>

namespace pelora::devices {

// The speeds the two peripherals ask for.
constexpr int kX10Baud = 4800;
constexpr int kPhoneBaud = 115200;
constexpr int kDataBits = 8;

// One write carries at most this many bytes, one read returns at most this
// many: a longer text loses what follows (callers split their texts).
constexpr int kTransferBufferSize = 100;

// A write gives up after this constant plus this much per byte.
constexpr std::chrono::milliseconds kWriteTimeoutConstant{10};
constexpr std::chrono::milliseconds kWriteTimeoutPerByte{1};

enum class SerialError {
    None,
    NotOpen,       // the operation needs an open port
    NoSuchPort,    // no device at the path
    NotATty,       // the path is something other than a serial device
    NoPermission,  // the user may not open the device
    Busy,          // another program (or this one) holds the port
    Vanished,      // the device went away (unplugged, peer closed)
    Unsupported,   // a speed or character size the layer does not offer
    TimedOut,      // a write did not get through within its bound
    Io,            // any other failure of the system call
};

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    SerialPort(SerialPort&& other) noexcept;
    SerialPort& operator=(SerialPort&& other) noexcept;

    // Opens the device for reading and writing, held exclusively by this
    // object until Close. Closes a port this object held before.
    bool Open(const QString& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    const QString& path() const { return path_; }

    // Raw mode at the given speed and character size; parity and stop bits
    // stay as the driver had them; then SetTimeouts.
    bool Configure(int baud, int dataBits);
    // Reads return at once with what is buffered; writes keep to their bound.
    bool SetTimeouts();

    // Writes the first kTransferBufferSize bytes of data (all of a shorter
    // text). True only when every one of those bytes got to the driver.
    bool Write(const QByteArray& data);
    // What has arrived, up to kTransferBufferSize bytes; empty when nothing
    // has (or on failure: see error()).
    QByteArray Read();

    bool SetRts(bool on);
    bool SetDtr(bool on);
    bool CtsOn();
    bool DsrOn();

    SerialError error() const { return error_; }
    // The last failure in words a user can act on; empty after success.
    QString errorText() const;

private:
    bool fail(SerialError error, int errnoValue);
    bool failFromErrno(int errnoValue);
    bool setModemLine(int line, bool on);
    // The modem status bits, or -1; a device without modem lines reports
    // every input line as on.
    int modemStatus();

    int fd_ = -1;
    QString path_;
    SerialError error_ = SerialError::None;
    int errno_ = 0;
};

// A user-facing sentence for an error on the device at path.
QString DescribeSerialError(SerialError error, const QString& path, int errnoValue = 0);

}  // namespace pelora::devices
