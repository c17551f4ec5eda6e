// Audio devices as the engine sees them: a list with capability bits, and
// 8 kHz mono 16-bit streams for the microphone and the speaker.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tavox.h"

namespace tavox::audio {

// Capability bits of a device.
namespace capability {
constexpr int kInput = TAVOX_DEVICE_INPUT;
constexpr int kOutput = TAVOX_DEVICE_OUTPUT;
constexpr int kRing = TAVOX_DEVICE_RING;
constexpr int kDefaultInput = TAVOX_DEVICE_DEFAULT_INPUT;
constexpr int kDefaultOutput = TAVOX_DEVICE_DEFAULT_OUTPUT;
constexpr int kDefaultRing = TAVOX_DEVICE_DEFAULT_RING;
}  // namespace capability

struct DeviceInfo {
    std::string name;
    int capabilities = 0;
    int devId = 0;
};

class Driver {
public:
    virtual ~Driver() = default;

    virtual std::vector<DeviceInfo> devices() = 0;

    // Chooses the devices by devId; takes effect at the next start. The ring
    // device is only kept: the program plays its ringing itself.
    void selectDevices(int input, int output, int ring) {
        input_ = input;
        output_ = output;
        ring_ = ring;
    }
    void selectedDevices(int& input, int& output, int& ring) const {
        input = input_;
        output = output_;
        ring = ring_;
    }

    // Opens and starts the input and output streams of the selected devices.
    // False when a device cannot start (the engine then reports it).
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool running() const = 0;

    // Takes up to out.size() microphone samples captured so far (8 kHz mono)
    // and returns how many. False in *failed when reading broke.
    virtual size_t read(std::span<int16_t> out, bool* failed = nullptr) = 0;

    // Queues speaker samples (8 kHz mono) for playing.
    virtual void write(std::span<const int16_t> samples) = 0;

protected:
    int selectedInput() const { return input_; }
    int selectedOutput() const { return output_; }

private:
    int input_ = 0;
    int output_ = 0;
    int ring_ = 0;
};

// Real devices through PortAudio. Nullptr when PortAudio cannot start.
std::unique_ptr<Driver> makePortAudioDriver();

// No devices: the microphone is read from the WAV file named by inPath
// (played once, then silence; silence when empty) and what is heard is
// written to the WAV file named by outPath (8 kHz mono 16-bit; nothing when
// empty).
// extraDevice: when not empty, the name of one more device (input, output
// and ring) listed beside the two files and played and recorded through
// them, so that choosing devices by name can be tried without hardware.
std::unique_ptr<Driver> makeFileDriver(std::string inPath, std::string outPath,
                                       std::string extraDevice = {});

}  // namespace tavox::audio
