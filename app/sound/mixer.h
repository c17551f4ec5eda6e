// The volume of an output device: the ALSA mixer of its card, or a gain the
// sound player applies itself where there is no mixer.
#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "sound/volume.h"

namespace pelora::sound {

class VolumeControl {
public:
    virtual ~VolumeControl() = default;
    // Read afresh on every call, so that changes made elsewhere count. 0
    // when it cannot be read.
    virtual DeviceVolume Volume() const = 0;
    virtual void SetVolume(DeviceVolume volume) = 0;
};

// Keeps the volume itself and reports it as a gain of 0..1 (the mean of
// both channels) to whoever applies it.
class SoftwareVolume final : public VolumeControl {
public:
    explicit SoftwareVolume(DeviceVolume initial = 0xFFFFFFFFu,
                            std::function<void(float gain)> onChange = {});
    DeviceVolume Volume() const override { return volume_.load(); }
    void SetVolume(DeviceVolume volume) override;
    float Gain() const { return GainOf(volume_.load()); }
    static float GainOf(DeviceVolume volume);

private:
    std::atomic<DeviceVolume> volume_;
    std::function<void(float)> onChange_;
};

// The ALSA mixer that belongs to a PortAudio device name: "hw:N" for a
// name ending in "(hw:N,M)", else "default".
QString MixerNameForDevice(const QString& device);

// The "Master" element of that mixer, else its "PCM"; nullptr when the
// mixer or both elements are missing.
std::unique_ptr<VolumeControl> OpenAlsaMixer(const QString& mixerName);

// The mixer of the device's card, else a software volume that hands its
// gain to onSoftwareGain (typically SoundPlayer::SetGain).
std::unique_ptr<VolumeControl> VolumeControlFor(const QString& device,
                                                std::function<void(float gain)> onSoftwareGain);

}  // namespace pelora::sound
