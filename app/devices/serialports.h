// Serial ports by number. The settings name ports COM1, COM2, ...; section
// SerialPorts of the settings file says which device each number stands for
// (COM3=/dev/ttyUSB0). Serial devices found in the device folder get the next
// free number and keep it, also while unplugged, so that a setting such as
// X10COM goes on naming the same device.
#pragma once

#include <QString>
#include <vector>

#include "storage/profile.h"

namespace pelora::devices {

inline const QString kSerialPortsSection = QStringLiteral("SerialPorts");
constexpr int kFirstPortNumber = 1;
// The port lists offer COM1..COM30 and no higher.
constexpr int kLastListedPort = 30;

// "COM" and the number in decimal: COM1, COM12.
QString PortName(int number);

struct PortListing {
    int number;
    QString device;
    QString label;  // "COM3 (/dev/ttyUSB0)"
};

class SerialPorts {
public:
    // deviceFolder is where devices are looked for (the tests use a folder of
    // their own holding links to ptys).
    explicit SerialPorts(const storage::ProfileFile& profile,
                         QString deviceFolder = QStringLiteral("/dev"));

    // Looks for serial devices (ttyUSB*, ttyACM*, rfcomm*, and the ttyS*
    // that have a port behind them) and gives each that has no number yet
    // the lowest free one, storing it. Returns how many were added.
    int Discover() const;

    // The device of a port number; empty when the number is not mapped.
    QString DevicePath(int number) const;

    // Whether port number's device is there now.
    bool Exists(int number) const;

    // The ports COM1..COM30 that exist, in ascending order.
    std::vector<PortListing> List() const;

private:
    const storage::ProfileFile& profile_;
    QString folder_;
};

}  // namespace pelora::devices
