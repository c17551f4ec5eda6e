/*
 * Volume control for an output: an ALSA mixer element (Master, else PCM) on the card that the
 * device name points to, or a software gain when none opens. DeviceVolume packs the left level in
 * the low 16 bits and the right in the high 16, each 0..65535. AlsaMixer maps these levels to and
 * from the element's own range. VolumeControlFor tries the mixer first, then falls back to
 * software at full volume.
 */
#include "sound/mixer.h"

#include <alsa/asoundlib.h>

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <utility>

namespace pelora::sound {

SoftwareVolume::SoftwareVolume(DeviceVolume initial, std::function<void(float)> onChange)
    : volume_(initial), onChange_(std::move(onChange)) {}

void SoftwareVolume::SetVolume(DeviceVolume volume) {
    // The value is stored first, then the listener gets the matching gain, on the caller's thread.
    volume_.store(volume);
    if (onChange_) {
        onChange_(GainOf(volume));
    }
}

// The average of both halves as 0..1: 0xFFFF0000 gives 0.5, and 0xFFFFFFFF gives 1.0.
float SoftwareVolume::GainOf(DeviceVolume volume) {
    const auto left = static_cast<float>(volume & 0xFFFFu);
    const auto right = static_cast<float>(volume >> 16);
    return (left + right) / (2.0f * 65535.0f);
}

QString MixerNameForDevice(const QString& device) {
    // Only a name ending in "(hw:N,M)" picks a card: "USB Audio (hw:2,0)" gives "hw:2". Anything
    // else uses "default".
    static const QRegularExpression card(QStringLiteral("\\(hw:(\\d+),\\d+\\)\\s*$"));
    const QRegularExpressionMatch match = card.match(device);
    if (match.hasMatch()) {
        return QStringLiteral("hw:") + match.captured(1);
    }
    return QStringLiteral("default");
}

namespace {

// A no-op error handler, so the ALSA library prints nothing.
void silentAlsaError(const char*, int, const char*, int, const char*, ...) {}

class AlsaMixer final : public VolumeControl {
public:
    AlsaMixer(snd_mixer_t* mixer, snd_mixer_elem_t* element) : mixer_(mixer), element_(element) {
        // The range is read once. If min_ and max_ stay equal, toScale gives 0.
        snd_mixer_selem_get_playback_volume_range(element_, &min_, &max_);
    }
    // Owns the mixer handle. The element belongs to it and is not freed on its own.
    ~AlsaMixer() override { snd_mixer_close(mixer_); }
    AlsaMixer(const AlsaMixer&) = delete;
    AlsaMixer& operator=(const AlsaMixer&) = delete;

    DeviceVolume Volume() const override {
        // Takes in what other programs changed since the last call.
        snd_mixer_handle_events(mixer_);
        const uint32_t left = toScale(channel(SND_MIXER_SCHN_FRONT_LEFT));
        // A mono element reports its one level for both sides.
        const uint32_t right = snd_mixer_selem_is_playback_mono(element_) != 0
                                   ? left
                                   : toScale(channel(SND_MIXER_SCHN_FRONT_RIGHT));
        return left | right << 16;
    }

    void SetVolume(DeviceVolume volume) override {
        snd_mixer_handle_events(mixer_);
        if (snd_mixer_selem_is_playback_mono(element_) != 0) {
            // A mono element gets the average, rounded up: left 100 and right 101 give (201 + 1) /
            // 2 = 101.
            snd_mixer_selem_set_playback_volume_all(
                element_, fromScale((((volume & 0xFFFFu) + (volume >> 16)) + 1) / 2));
            return;
        }
        snd_mixer_selem_set_playback_volume(element_, SND_MIXER_SCHN_FRONT_LEFT,
                                            fromScale(volume & 0xFFFFu));
        snd_mixer_selem_set_playback_volume(element_, SND_MIXER_SCHN_FRONT_RIGHT,
                                            fromScale(volume >> 16));
    }

private:
    long channel(snd_mixer_selem_channel_id_t id) const {
        // Starts at min_, so a read that fails reports the bottom of the range.
        long value = min_;
        snd_mixer_selem_get_playback_volume(element_, id, &value);
        return value;
    }

    uint32_t toScale(long value) const {
        if (max_ <= min_) {
            return 0;
        }
        // In a range of 0..87, the value 44 gives 44 × 65535 / 87 = 33144.14, rounded to 33144.
        const double share = static_cast<double>(std::clamp(value, min_, max_) - min_) /
                             static_cast<double>(max_ - min_);
        return static_cast<uint32_t>(std::lround(share * 65535.0));
    }

    long fromScale(uint32_t value) const {
        // Clamped to 65535. The reverse of toScale: 33144 gives back 44 in 0..87.
        const double share = static_cast<double>(std::min<uint32_t>(value, 65535u)) / 65535.0;
        return min_ + std::lround(share * static_cast<double>(max_ - min_));
    }

    snd_mixer_t* mixer_;
    snd_mixer_elem_t* element_;
    long min_ = 0;
    long max_ = 0;
};

snd_mixer_elem_t* findElement(snd_mixer_t* mixer, const char* name) {
    snd_mixer_selem_id_t* id = nullptr;
    // Looks up index 0 of the name, and accepts the element only if it has a playback volume.
    if (snd_mixer_selem_id_malloc(&id) < 0) {
        return nullptr;
    }
    snd_mixer_selem_id_set_index(id, 0);
    snd_mixer_selem_id_set_name(id, name);
    snd_mixer_elem_t* element = snd_mixer_find_selem(mixer, id);
    snd_mixer_selem_id_free(id);
    if (element == nullptr || snd_mixer_selem_has_playback_volume(element) == 0) {
        return nullptr;
    }
    return element;
}

}  // namespace

std::unique_ptr<VolumeControl> OpenAlsaMixer(const QString& mixerName) {
    // Set for the whole process before anything is opened.
    snd_lib_error_set_handler(silentAlsaError);
    snd_mixer_t* mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) < 0) {
        return nullptr;
    }
    const QByteArray name = mixerName.toUtf8();
    if (snd_mixer_attach(mixer, name.constData()) < 0 ||
        snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 || snd_mixer_load(mixer) < 0) {
        // Each failure after open closes the handle before it returns.
        snd_mixer_close(mixer);
        return nullptr;
    }
    // Master is tried before PCM. The AlsaMixer that is returned takes over the handle.
    for (const char* elementName : {"Master", "PCM"}) {
        if (snd_mixer_elem_t* element = findElement(mixer, elementName)) {
            return std::make_unique<AlsaMixer>(mixer, element);
        }
    }
    snd_mixer_close(mixer);
    return nullptr;
}

std::unique_ptr<VolumeControl> VolumeControlFor(const QString& device,
                                                std::function<void(float)> onSoftwareGain) {
    if (std::unique_ptr<VolumeControl> mixer = OpenAlsaMixer(MixerNameForDevice(device))) {
        return mixer;
    }
    // The fallback starts at full volume on both channels, a gain of 1.0.
    return std::make_unique<SoftwareVolume>(0xFFFFFFFFu, std::move(onSoftwareGain));
}

}  // namespace pelora::sound
