#include "serialports.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace pelora::devices {

namespace {

// Device families in the order their members are numbered. Built-in UARTs
// come last: the kernel makes nodes for them whether a chip is there or not.
const QStringList kFamilies = {QStringLiteral("ttyUSB"), QStringLiteral("ttyACM"),
                               QStringLiteral("rfcomm"), QStringLiteral("ttyS")};
const QString kUartFamily = QStringLiteral("ttyS");

bool isCharacterDevice(const QByteArray& path) {
    struct stat info {};
    return ::stat(path.constData(), &info) == 0 && S_ISCHR(info.st_mode);
}

// A ttyS node answers when the driver knows a UART behind it. Opening does
// not wait for a carrier (O_NONBLOCK).
bool uartAnswers(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    serial_struct info{};
    const bool answers = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(fd);
    return answers;
}

bool deviceThere(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (!isCharacterDevice(name)) {
        return false;
    }
    if (QFileInfo(path).fileName().startsWith(kUartFamily)) {
        return uartAnswers(name);
    }
    return true;
}

}  // namespace

QString PortName(int number) {
    return QStringLiteral("COM") + QString::number(number);
}

SerialPorts::SerialPorts(const storage::ProfileFile& profile, QString deviceFolder)
    : profile_(profile), folder_(std::move(deviceFolder)) {}

QString SerialPorts::DevicePath(int number) const {
    if (number < kFirstPortNumber) {
        return {};
    }
    return profile_.readText(kSerialPortsSection, PortName(number), QString()).trimmed();
}

bool SerialPorts::Exists(int number) const {
    const QString path = DevicePath(number);
    return !path.isEmpty() && deviceThere(path);
}

std::vector<PortListing> SerialPorts::List() const {
    const storage::ProfileText text = profile_.snapshot();
    std::vector<PortListing> ports;
    for (int number = kFirstPortNumber; number <= kLastListedPort; ++number) {
        const QString path =
            storage::ReadText(text, kSerialPortsSection, PortName(number), QString()).trimmed();
        if (!path.isEmpty() && deviceThere(path)) {
            ports.push_back({number, path, QStringLiteral("%1 (%2)").arg(PortName(number), path)});
        }
    }
    return ports;
}

int SerialPorts::Discover() const {
    QStringList found;
    const QDir folder(folder_);
    for (const QString& family : kFamilies) {
        QStringList names =
            folder.entryList({family + QLatin1Char('*')}, QDir::System | QDir::Files, QDir::NoSort);
        // ttyUSB2 before ttyUSB10.
        std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
            const int left = a.mid(family.size()).toInt();
            const int right = b.mid(family.size()).toInt();
            return left != right ? left < right : a < b;
        });
        for (const QString& name : names) {
            const QString path = folder.filePath(name);
            if (deviceThere(path)) {
                found << path;
            }
        }
    }
    int added = 0;
    profile_.update([&](storage::ProfileText& text) {
        std::vector<QString> mapped(kLastListedPort + 1);
        for (int number = kFirstPortNumber; number <= kLastListedPort; ++number) {
            mapped[number] =
                storage::ReadText(text, kSerialPortsSection, PortName(number), QString()).trimmed();
        }
        for (const QString& path : found) {
            if (std::find(mapped.begin(), mapped.end(), path) != mapped.end()) {
                continue;
            }
            const auto free = std::find_if(mapped.begin() + kFirstPortNumber, mapped.end(),
                                           [](const QString& p) { return p.isEmpty(); });
            if (free == mapped.end()) {
                break;  // every listed number is taken
            }
            *free = path;
            text.setValue(kSerialPortsSection, PortName(int(free - mapped.begin())), path);
            ++added;
        }
        return added > 0;
    });
    return added;
}

}  // namespace pelora::devices
