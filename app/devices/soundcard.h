// Which sound card belongs to a HID device: a USB handset is one USB device
// with a sound interface and a HID interface side by side.
#pragma once

#include <filesystem>
#include <string>

namespace pelora::devices {

// The name of the sound card on the same USB device as the hidraw node
// (e.g. "/dev/hidraw3"), as ALSA names the card (and the audio library the
// card's devices); empty when there is none. sys and proc are where sysfs
// and procfs are (other folders in tests).
std::string SoundCardOfHidraw(const std::string& hidrawPath,
                              const std::filesystem::path& sys = "/sys",
                              const std::filesystem::path& proc = "/proc");

}  // namespace pelora::devices
