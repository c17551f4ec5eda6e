// Standard MIDI files rendered by FluidSynth with a General MIDI soundfont.
#include <fluidsynth.h>

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "sound/soundsource.h"

namespace pelora::sound {

namespace {

constexpr int kMidiRate = 44100;
// FluidSynth renders in blocks of this many frames.
constexpr size_t kBlockFrames = 64;
// After the last event the notes still ring out; at most this long.
constexpr size_t kMaxTailFrames = 2 * kMidiRate;
constexpr double kGain = 0.8;
// Files bigger than this are no ring melody.
constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

uint32_t be32(const char* bytes) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value = value << 8 | static_cast<uint8_t>(bytes[i]);
    }
    return value;
}

// The header chunk and the track chunks must all be there and inside the
// file; FluidSynth accepts less and then plays nothing.
bool looksLikeMidi(const QByteArray& bytes) {
    const char* data = bytes.constData();
    const auto size = static_cast<size_t>(bytes.size());
    if (size < 14 || std::memcmp(data, "MThd", 4) != 0 || be32(data + 4) < 6) {
        return false;
    }
    const int tracks = static_cast<uint8_t>(data[10]) << 8 | static_cast<uint8_t>(data[11]);
    const int division = static_cast<uint8_t>(data[12]) << 8 | static_cast<uint8_t>(data[13]);
    if (tracks == 0 || division == 0) {
        return false;
    }
    size_t position = 8 + be32(data + 4);
    for (int track = 0; track < tracks; ++track) {
        if (position + 8 > size || std::memcmp(data + position, "MTrk", 4) != 0) {
            return false;
        }
        const uint32_t length = be32(data + position + 4);
        if (length > size - position - 8) {
            return false;
        }
        position += 8 + length;
    }
    return true;
}

// A SoundFont 2 file is a RIFF form of type "sfbk". FluidSynth hands other
// files to a library that complains on stderr before it gives up.
bool looksLikeSoundfont(const QString& path) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray head = file.read(12);
    return head.size() == 12 && head.startsWith("RIFF") && head.mid(8) == "sfbk";
}

void quietFluidSynth() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG}) {
            fluid_set_log_function(level, nullptr, nullptr);
        }
    });
}

class MidiSource final : public SoundSource {
public:
    ~MidiSource() override {
        if (player_ != nullptr) {
            fluid_player_stop(player_);
            delete_fluid_player(player_);
        }
        if (synth_ != nullptr) {
            delete_fluid_synth(synth_);
        }
        if (settings_ != nullptr) {
            delete_fluid_settings(settings_);
        }
    }

    bool open(const QString& path, const QString& soundfont) {
        QFile file(path);
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes) {
            return false;
        }
        midi_ = file.readAll();
        if (!looksLikeMidi(midi_) || !looksLikeSoundfont(soundfont)) {
            return false;
        }
        quietFluidSynth();
        settings_ = new_fluid_settings();
        if (settings_ == nullptr) {
            return false;
        }
        fluid_settings_setnum(settings_, "synth.sample-rate", kMidiRate);
        // The player's clock is the rendered samples, not the wall clock:
        // rendering runs ahead of the sound card by its buffer.
        fluid_settings_setstr(settings_, "player.timing-source", "sample");
        fluid_settings_setint(settings_, "synth.lock-memory", 0);
        // FluidSynth's default leaves room for dozens of voices at once; a
        // ring melody has a few, and must be heard.
        fluid_settings_setnum(settings_, "synth.gain", kGain);
        synth_ = new_fluid_synth(settings_);
        if (synth_ == nullptr ||
            fluid_synth_sfload(synth_, QFile::encodeName(soundfont).constData(), 1) ==
                FLUID_FAILED) {
            return false;
        }
        player_ = new_fluid_player(synth_);
        if (player_ == nullptr ||
            fluid_player_add_mem(player_, midi_.constData(), static_cast<size_t>(midi_.size())) !=
                FLUID_OK ||
            fluid_player_play(player_) != FLUID_OK) {
            return false;
        }
        // The player parses the file on its first tick; a file it cannot
        // read ends it there.
        render();
        return fluid_player_get_status(player_) == FLUID_PLAYER_PLAYING;
    }

    AudioFormat format() const override { return {kMidiRate, 2}; }

    size_t read(std::span<int16_t> out) override {
        const size_t frames = out.size() / 2;
        size_t done = 0;
        while (done < frames) {
            if (pendingAt_ == pending_.size() && !render()) {
                break;
            }
            const size_t count = std::min(frames - done, (pending_.size() - pendingAt_) / 2);
            std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pendingAt_), count * 2,
                        out.begin() + static_cast<std::ptrdiff_t>(done * 2));
            pendingAt_ += count * 2;
            done += count;
        }
        return done;
    }

private:
    // The player stays busy for seconds after the song's last tick; the
    // song is over at its last tick.
    bool songOver() const {
        const int total = fluid_player_get_total_ticks(player_);
        return fluid_player_get_status(player_) != FLUID_PLAYER_PLAYING ||
               (total > 0 && fluid_player_get_current_tick(player_) >= total);
    }

    // One block into pending_; false when the sound is over.
    bool render() {
        if (songOver()) {
            // The last notes ring out until their voices end.
            if (fluid_synth_get_active_voice_count(synth_) == 0 || tailFrames_ >= kMaxTailFrames) {
                return false;
            }
            tailFrames_ += kBlockFrames;
        }
        pending_.resize(kBlockFrames * 2);
        pendingAt_ = 0;
        fluid_synth_write_s16(synth_, static_cast<int>(kBlockFrames), pending_.data(), 0, 2,
                              pending_.data(), 1, 2);
        return true;
    }

    QByteArray midi_;  // FluidSynth reads it while it plays
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    fluid_player_t* player_ = nullptr;
    std::vector<int16_t> pending_;
    size_t pendingAt_ = 0;
    size_t tailFrames_ = 0;
};

}  // namespace

std::unique_ptr<SoundSource> OpenMidiFile(const QString& path, const QString& soundfont) {
    auto source = std::make_unique<MidiSource>();
    if (!source->open(path, soundfont)) {
        return nullptr;
    }
    return source;
}

}  // namespace pelora::sound
