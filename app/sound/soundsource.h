// Sounds decoded into 16-bit samples: files, the built-in sounds, tones.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace pelora::sound {

struct AudioFormat {
    int rate = 0;      // frames per second
    int channels = 0;  // samples per frame, interleaved

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// A sound read front to back. Not thread-safe; one reader.
class SoundSource {
public:
    virtual ~SoundSource() = default;
    virtual AudioFormat format() const = 0;
    // Fills out with whole interleaved frames; returns how many frames, 0 at
    // the end.
    virtual size_t read(std::span<int16_t> out) = 0;
};

// Every opener returns nullptr for a file that is missing, unreadable or not
// of its kind. Paths starting with ":/" name Qt resources.

// A RIFF WAVE file. By default only the first block-align × rate ×
// channels × 6 bytes of its samples are played: one buffer's worth, never
// streamed (the ring and ringback sounds); Whole plays it to its end.
enum class WaveLength { FirstBuffer, Whole };
std::unique_ptr<SoundSource> OpenWaveFile(const QString& path,
                                          WaveLength length = WaveLength::FirstBuffer);
// An MP3 file.
std::unique_ptr<SoundSource> OpenMp3File(const QString& path);
// A standard MIDI file rendered with a General MIDI soundfont; nullptr also
// when the soundfont cannot be loaded.
std::unique_ptr<SoundSource> OpenMidiFile(const QString& path, const QString& soundfont);

// The rate tones are made at.
constexpr int kToneRate = 48000;
// A sine tone; nothing for a length or frequency that is not positive.
std::unique_ptr<SoundSource> MakeTone(int frequencyHz, int ms);
// Tones one after the other (frequency, ms); nothing when one of them is not
// a tone MakeTone would make.
std::unique_ptr<SoundSource> MakeTones(const std::vector<std::pair<int, int>>& tones);

// The ring burst that stands in for the PC speaker: up to 20 pairs of
// 700 Hz for 30 ms and 2000 Hz for 30 ms. keepRinging is asked before each
// pair, on the thread that reads the source; the burst ends when it says no.
constexpr int kBurstPairs = 20;
constexpr int kBurstLowHz = 700;
constexpr int kBurstHighHz = 2000;
constexpr int kBurstToneMs = 30;
std::unique_ptr<SoundSource> MakeRingBurst(std::function<bool()> keepRinging);

}  // namespace pelora::sound
