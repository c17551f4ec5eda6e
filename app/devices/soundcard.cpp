#include "soundcard.h"

#include <fstream>
#include <sstream>

namespace pelora::devices {

namespace fs = std::filesystem;

namespace {

// ALSA numbers cards 0 to 31; three digits leave room and cannot overflow.
constexpr size_t kLongestCardNumber = 3;

// The USB device a class device hangs on: its "device" link names the USB
// interface; the interface's parent is the device.
fs::path usbDeviceOf(const fs::path& classDevice) {
    std::error_code error;
    const fs::path interface = fs::canonical(classDevice / "device", error);
    return error ? fs::path() : interface.parent_path();
}

// The card's name from /proc/asound/cards, whose lines read
// " 1 [Device         ]: USB-Audio - USB PnP Sound Device".
std::string cardName(const fs::path& proc, int card) {
    std::ifstream cards(proc / "asound" / "cards");
    std::string line;
    while (std::getline(cards, line)) {
        std::istringstream fields(line);
        int number = -1;
        if (!(fields >> number) || number != card) {
            continue;
        }
        const size_t dash = line.find(" - ", line.find("]:"));
        if (line.find("]:") == std::string::npos || dash == std::string::npos) {
            return {};
        }
        std::string name = line.substr(dash + 3);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\r')) {
            name.pop_back();
        }
        return name;
    }
    return {};
}

}  // namespace

std::string SoundCardOfHidraw(const std::string& hidrawPath, const fs::path& sys,
                              const fs::path& proc) {
    const std::string node = fs::path(hidrawPath).filename().string();
    if (node.empty()) {
        return {};
    }
    // hidrawN/device is the HID device; its parent the USB interface.
    std::error_code error;
    const fs::path hid = fs::canonical(sys / "class" / "hidraw" / node / "device", error);
    if (error) {
        return {};
    }
    const fs::path usb = hid.parent_path().parent_path();
    const std::string prefix = "card";
    for (const fs::directory_entry& entry :
         fs::directory_iterator(sys / "class" / "sound", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size() ||
            name.size() > prefix.size() + kLongestCardNumber ||
            name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) {
            continue;
        }
        if (usbDeviceOf(entry.path()) == usb) {
            return cardName(proc, std::stoi(name.substr(prefix.size())));
        }
    }
    return {};
}

}  // namespace pelora::devices
