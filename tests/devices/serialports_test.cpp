#include "devices/serialports.h"

#include <gtest/gtest.h>

#include <QFile>
#include <memory>

#include "support/pty.h"
#include "support/tempdir.h"

namespace pelora::devices {
namespace {

using test::PtyPair;

// A device folder of links to ptys, named as the kernel names serial devices.
class SerialPortsTest : public ::testing::Test {
protected:
    QString addDevice(const QString& name) {
        ptys.push_back(std::make_unique<PtyPair>());
        const QString link = devices.file(name);
        EXPECT_TRUE(QFile::link(ptys.back()->slavePath(), link));
        return link;
    }
    QString mapped(int number) const {
        return SerialPorts(profile, devices.path()).DevicePath(number);
    }

    test::TempDir devices;
    test::TempDir data;
    storage::ProfileFile profile{data.file(QStringLiteral("pelora.cfg"))};
    std::vector<std::unique_ptr<PtyPair>> ptys;
};

TEST_F(SerialPortsTest, FoundDevicesTakeTheNextFreeNumbersAndKeepThem) {
    profile.writeText(kSerialPortsSection, QStringLiteral("COM1"),
                      QStringLiteral("/dev/elsewhere"));
    const QString usb10 = addDevice(QStringLiteral("ttyUSB10"));
    const QString usb2 = addDevice(QStringLiteral("ttyUSB2"));
    const QString acm = addDevice(QStringLiteral("ttyACM0"));
    const QString rfcomm = addDevice(QStringLiteral("rfcomm0"));
    addDevice(QStringLiteral("ttyS0"));  // a pty: no UART behind it
    test::writeBytes(devices.file(QStringLiteral("ttyUSB7")), "not a device");
    addDevice(QStringLiteral("console"));

    const SerialPorts ports(profile, devices.path());
    EXPECT_EQ(ports.Discover(), 4);
    EXPECT_EQ(mapped(1), QStringLiteral("/dev/elsewhere"));
    EXPECT_EQ(mapped(2), usb2);
    EXPECT_EQ(mapped(3), usb10);
    EXPECT_EQ(mapped(4), acm);
    EXPECT_EQ(mapped(5), rfcomm);
    EXPECT_TRUE(mapped(6).isEmpty());

    // Unplugged: the number stays taken, and a newcomer gets the next one.
    ASSERT_TRUE(QFile::remove(usb2));
    const QString usb3 = addDevice(QStringLiteral("ttyUSB3"));
    EXPECT_EQ(ports.Discover(), 1);
    EXPECT_EQ(mapped(2), usb2);
    EXPECT_EQ(mapped(6), usb3);
    EXPECT_FALSE(ports.Exists(2));
    EXPECT_TRUE(ports.Exists(6));
    EXPECT_EQ(ports.Discover(), 0);
}

TEST_F(SerialPortsTest, TheListOffersPortsThatExistFromOneToThirty) {
    const QString first = addDevice(QStringLiteral("a"));
    const QString last = addDevice(QStringLiteral("b"));
    const QString beyond = addDevice(QStringLiteral("c"));
    profile.writeText(kSerialPortsSection, QStringLiteral("COM3"), first);
    profile.writeText(kSerialPortsSection, QStringLiteral("COM4"), devices.file("gone"));
    profile.writeText(kSerialPortsSection, QStringLiteral("COM30"), last);
    profile.writeText(kSerialPortsSection, QStringLiteral("COM31"), beyond);

    const std::vector<PortListing> listed = SerialPorts(profile, devices.path()).List();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].number, 3);
    EXPECT_EQ(listed[0].device, first);
    EXPECT_EQ(listed[0].label, QStringLiteral("COM3 (%1)").arg(first));
    EXPECT_EQ(listed[1].number, 30);
    EXPECT_EQ(listed[1].label, QStringLiteral("COM30 (%1)").arg(last));
}

TEST_F(SerialPortsTest, PortNamesAndUnmappedNumbers) {
    EXPECT_EQ(PortName(1), QStringLiteral("COM1"));
    EXPECT_EQ(PortName(12), QStringLiteral("COM12"));
    const SerialPorts ports(profile, devices.path());
    for (const int number : {-1, 0, 1, 31}) {
        EXPECT_TRUE(ports.DevicePath(number).isEmpty());
        EXPECT_FALSE(ports.Exists(number));
    }
}

}  // namespace
}  // namespace pelora::devices
