#include "serialport.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace pelora::devices {

namespace {

using Clock = std::chrono::steady_clock;

// The group that usually owns serial devices on Debian-like systems.
constexpr const char* kSerialGroup = "dialout";

struct SpeedEntry {
    int baud;
    speed_t speed;
};
constexpr SpeedEntry kSpeeds[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

bool speedFor(int baud, speed_t* speed) {
    for (const SpeedEntry& entry : kSpeeds) {
        if (entry.baud == baud) {
            *speed = entry.speed;
            return true;
        }
    }
    return false;
}

bool sizeFor(int dataBits, tcflag_t* size) {
    switch (dataBits) {
        case 5:
            *size = CS5;
            return true;
        case 6:
            *size = CS6;
            return true;
        case 7:
            *size = CS7;
            return true;
        case 8:
            *size = CS8;
            return true;
        default:
            return false;
    }
}

// Ptys answer modem-line requests with these.
bool noModemLines(int errnoValue) {
    return errnoValue == ENOTTY || errnoValue == EINVAL;
}

bool goneErrno(int errnoValue) {
    return errnoValue == EIO || errnoValue == ENXIO || errnoValue == ENODEV;
}

// The group owning the device, for telling the user which one to join.
QString deviceGroup(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
        if (const group* owner = ::getgrgid(info.st_gid); owner != nullptr && owner->gr_gid != 0) {
            return QString::fromLocal8Bit(owner->gr_name);
        }
    }
    return QString::fromLatin1(kSerialGroup);
}

}  // namespace

SerialPort::~SerialPort() {
    Close();
}

SerialPort::SerialPort(SerialPort&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      error_(other.error_),
      errno_(other.errno_) {}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        error_ = other.error_;
        errno_ = other.errno_;
    }
    return *this;
}

bool SerialPort::fail(SerialError error, int errnoValue) {
    error_ = error;
    errno_ = errnoValue;
    return false;
}

bool SerialPort::failFromErrno(int errnoValue) {
    if (goneErrno(errnoValue)) {
        return fail(SerialError::Vanished, errnoValue);
    }
    return fail(SerialError::Io, errnoValue);
}

bool SerialPort::Open(const QString& path) {
    Close();
    path_ = path;
    error_ = SerialError::None;
    const QByteArray name = QFile::encodeName(path);
    // Look before opening: opening a FIFO or some other special file could
    // block or have effects of its own.
    struct stat info {};
    if (::stat(name.constData(), &info) != 0) {
        const int e = errno;
        if (e == EACCES) {
            return fail(SerialError::NoPermission, e);
        }
        return fail(e == ENOENT || e == ENOTDIR ? SerialError::NoSuchPort : SerialError::Io, e);
    }
    if (!S_ISCHR(info.st_mode)) {
        return fail(SerialError::NotATty, ENOTTY);
    }
    // Non-blocking: neither a missing carrier on open nor an empty line on
    // read may hold the caller.
    const int fd = ::open(name.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        switch (e) {
            case EACCES:
            case EPERM:
                return fail(SerialError::NoPermission, e);
            case EBUSY:
                return fail(SerialError::Busy, e);
            case ENOENT:
            case ENODEV:
            case ENXIO:
                return fail(SerialError::NoSuchPort, e);
            default:
                return fail(SerialError::Io, e);
        }
    }
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(e == ENOTTY || e == EINVAL ? SerialError::NotATty : SerialError::Io, e);
    }
    // No sharing: a second open of the same port, from this program or a
    // cooperating one, is refused. TIOCEXCL keeps out other programs that do
    // not lock (except those with administrator rights).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(e == EWOULDBLOCK ? SerialError::Busy : SerialError::Io, e);
    }
    ::ioctl(fd, TIOCEXCL);
    fd_ = fd;
    return true;
}

void SerialPort::Close() {
    if (fd_ >= 0) {
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        fd_ = -1;
    }
}

bool SerialPort::Configure(int baud, int dataBits) {
    if (fd_ < 0) {
        return fail(SerialError::NotOpen, EBADF);
    }
    speed_t speed = B0;
    tcflag_t size = CS8;
    if (!speedFor(baud, &speed) || !sizeFor(dataBits, &size)) {
        return fail(SerialError::Unsupported, EINVAL);
    }
    termios settings{};
    if (::tcgetattr(fd_, &settings) != 0) {
        return failFromErrno(errno);
    }
    // Binary mode and nothing else: no parity checking or marking, no
    // software or hardware flow control, no character translation or echo.
    settings.c_iflag &=
        ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    settings.c_oflag &= ~OPOST;
    settings.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // Parity (PARENB, PARODD) and stop bits (CSTOPB) are left as they were.
    settings.c_cflag &= ~(CSIZE | CRTSCTS);
    settings.c_cflag |= size | CREAD | CLOCAL;
    if (::cfsetispeed(&settings, speed) != 0 || ::cfsetospeed(&settings, speed) != 0) {
        return fail(SerialError::Unsupported, errno);
    }
    if (::tcsetattr(fd_, TCSANOW, &settings) != 0) {
        return failFromErrno(errno);
    }
    return SetTimeouts();
}

bool SerialPort::SetTimeouts() {
    if (fd_ < 0) {
        return fail(SerialError::NotOpen, EBADF);
    }
    termios settings{};
    if (::tcgetattr(fd_, &settings) != 0) {
        return failFromErrno(errno);
    }
    // With O_NONBLOCK, VMIN 1 and VTIME 0 make an empty line answer EAGAIN
    // at once, so that a read of 0 bytes can only mean the device hung up.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &settings) != 0) {
        return failFromErrno(errno);
    }
    error_ = SerialError::None;
    return true;
}

bool SerialPort::Write(const QByteArray& data) {
    if (fd_ < 0) {
        return fail(SerialError::NotOpen, EBADF);
    }
    const qsizetype count = std::min<qsizetype>(data.size(), kTransferBufferSize);
    const auto deadline = Clock::now() + kWriteTimeoutConstant + kWriteTimeoutPerByte * count;
    qsizetype written = 0;
    while (written < count) {
        const ssize_t n = ::write(fd_, data.constData() + written, size_t(count - written));
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            return failFromErrno(errno);
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return fail(SerialError::TimedOut, ETIMEDOUT);
        }
        pollfd wait{fd_, POLLOUT, 0};
        if (::poll(&wait, 1, int(left)) < 0 && errno != EINTR) {
            return failFromErrno(errno);
        }
    }
    error_ = SerialError::None;
    return true;
}

QByteArray SerialPort::Read() {
    if (fd_ < 0) {
        fail(SerialError::NotOpen, EBADF);
        return {};
    }
    char buffer[kTransferBufferSize];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            error_ = SerialError::None;
            return QByteArray(buffer, qsizetype(n));
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            error_ = SerialError::None;
            return {};
        }
        if (n < 0) {
            failFromErrno(errno);
            return {};
        }
        // End of file: a hung-up tty, or a driver left in a mode where an
        // empty line reads as 0 bytes. Only the first is a failure.
        pollfd check{fd_, POLLIN, 0};
        if (::poll(&check, 1, 0) > 0 && (check.revents & (POLLHUP | POLLERR)) != 0) {
            fail(SerialError::Vanished, EIO);
        } else {
            error_ = SerialError::None;
        }
        return {};
    }
}

int SerialPort::modemStatus() {
    if (fd_ < 0) {
        fail(SerialError::NotOpen, EBADF);
        return -1;
    }
    int status = 0;
    if (::ioctl(fd_, TIOCMGET, &status) != 0) {
        if (noModemLines(errno)) {
            error_ = SerialError::None;
            return TIOCM_CTS | TIOCM_DSR;
        }
        failFromErrno(errno);
        return -1;
    }
    error_ = SerialError::None;
    return status;
}

bool SerialPort::setModemLine(int line, bool on) {
    if (fd_ < 0) {
        return fail(SerialError::NotOpen, EBADF);
    }
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) != 0 && !noModemLines(errno)) {
        return failFromErrno(errno);
    }
    error_ = SerialError::None;
    return true;
}

bool SerialPort::SetRts(bool on) {
    return setModemLine(TIOCM_RTS, on);
}
bool SerialPort::SetDtr(bool on) {
    return setModemLine(TIOCM_DTR, on);
}

bool SerialPort::CtsOn() {
    const int status = modemStatus();
    return status >= 0 && (status & TIOCM_CTS) != 0;
}

bool SerialPort::DsrOn() {
    const int status = modemStatus();
    return status >= 0 && (status & TIOCM_DSR) != 0;
}

QString SerialPort::errorText() const {
    return error_ == SerialError::None ? QString() : DescribeSerialError(error_, path_, errno_);
}

QString DescribeSerialError(SerialError error, const QString& path, int errnoValue) {
    switch (error) {
        case SerialError::None:
            return {};
        case SerialError::NotOpen:
            return QStringLiteral("The serial port is not open.");
        case SerialError::NoSuchPort:
            return QStringLiteral("There is no serial device at %1.").arg(path);
        case SerialError::NotATty:
            return QStringLiteral("%1 is not a serial port.").arg(path);
        case SerialError::NoPermission:
            return QStringLiteral(
                       "You may not use %1: your user must be in the '%2' group "
                       "(sudo usermod -aG %2 $USER, then log in again).")
                .arg(path, deviceGroup(path));
        case SerialError::Busy:
            return QStringLiteral("%1 is in use by another program.").arg(path);
        case SerialError::Vanished:
            return QStringLiteral("%1 has gone away (unplugged, or closed at the other end).")
                .arg(path);
        case SerialError::Unsupported:
            return QStringLiteral("%1 does not offer these line settings.").arg(path);
        case SerialError::TimedOut:
            return QStringLiteral("%1 did not take the data in time.").arg(path);
        case SerialError::Io:
            break;
    }
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errnoValue)));
}

}  // namespace pelora::devices
