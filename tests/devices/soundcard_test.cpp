#include "devices/soundcard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/tempdir.h"

namespace pelora::devices {
namespace {

namespace fs = std::filesystem;

// A sysfs and procfs of two USB devices: a handset (HID and sound on one
// device) and a plain sound card elsewhere.
class SoundCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path usb = sys / "devices/pci0000:00/usb1";
        fs::create_directories(usb / "1-1/1-1:1.3/0003:0D8C:000E.0001");
        fs::create_directories(usb / "1-1/1-1:1.0");
        fs::create_directories(usb / "1-2/1-2:1.0");
        fs::create_directories(usb / "1-3/1-3:1.3/0003:0D8C:000E.0002");
        fs::create_directories(sys / "class/hidraw/hidraw3");
        fs::create_directories(sys / "class/hidraw/hidraw4");
        fs::create_symlink(usb / "1-1/1-1:1.3/0003:0D8C:000E.0001",
                           sys / "class/hidraw/hidraw3/device");
        fs::create_symlink(usb / "1-3/1-3:1.3/0003:0D8C:000E.0002",
                           sys / "class/hidraw/hidraw4/device");
        fs::create_directories(sys / "class/sound/card0");
        fs::create_directories(sys / "class/sound/card1");
        fs::create_directories(sys / "class/sound/controlC1");
        fs::create_symlink(usb / "1-2/1-2:1.0", sys / "class/sound/card0/device");
        fs::create_symlink(usb / "1-1/1-1:1.0", sys / "class/sound/card1/device");
        fs::create_symlink(usb / "1-1/1-1:1.0", sys / "class/sound/controlC1/device");
        fs::create_directories(proc / "asound");
        std::ofstream(proc / "asound/cards")
            << " 0 [Set            ]: USB-Audio - Other Headset\n"
               "                      Other Headset at usb-0000:00:14.0-2, full speed\n"
               " 1 [Device         ]: USB-Audio - USB PnP Sound Device\n"
               "                      C-Media Electronics Inc. USB PnP Sound Device at usb-0\n";
    }
    std::string card(const std::string& node) { return SoundCardOfHidraw(node, sys, proc); }

    test::TempDir dir;
    fs::path sys = fs::path(dir.path().toStdString()) / "sys";
    fs::path proc = fs::path(dir.path().toStdString()) / "proc";
};

TEST_F(SoundCardTest, TheCardOnTheHandsetsOwnUsbDevice) {
    EXPECT_EQ(card("/dev/hidraw3"), "USB PnP Sound Device");
}

TEST_F(SoundCardTest, NoCardWhereThereIsNone) {
    EXPECT_EQ(card("/dev/hidraw4"), "");  // a HID device without sound
    EXPECT_EQ(card("/dev/hidraw9"), "");  // gone
    EXPECT_EQ(card(""), "");
    fs::remove(proc / "asound/cards");
    EXPECT_EQ(card("/dev/hidraw3"), "");
}

}  // namespace
}  // namespace pelora::devices
