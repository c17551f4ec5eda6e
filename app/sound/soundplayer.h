// The program's sound player: one playback at a time on a thread of its own,
// so that the user-interface thread never waits for a sound.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sound/soundsink.h"
#include "sound/soundsource.h"

namespace pelora::sound {

// The built-in sounds, as Qt resources.
inline const QString kRingbackResource = QStringLiteral(":/sounds/ringback.wav");
inline const QString kRingResource = QStringLiteral(":/sounds/ringin.mid");
inline const QString kRingFileName = QStringLiteral("ringin.mid");

// The key click.
constexpr int kKeyBeepHz = 2000;
constexpr int kKeyBeepMs = 15;

// Where General MIDI soundfonts are looked for, in this order.
QStringList SoundfontPaths();
// The first General MIDI soundfont installed in the usual places; empty
// when there is none.
QString DefaultSoundfont();

// Writes the ring file into folder when it is not there yet. Returns its
// path, or an empty text when it can be neither found nor written.
QString InstallRingFile(const QString& folder);

// What a playback consists of: opens its sound, on the player's thread.
using SourceOpener = std::function<std::unique_ptr<SoundSource>()>;

// Plays source into sink until the end or until cancelled() says so
// (asked between blocks). gain scales the samples (1 leaves them). Returns
// true when the sound was played to its end.
bool Render(SoundSource& source, SoundSink& sink, const std::function<bool()>& cancelled = {},
            const std::atomic<float>* gain = nullptr);

// Every play call returns at once; a sound that cannot be opened or a
// device that cannot play makes no sound and no report. A new playback
// stops the one before it.
class SoundPlayer {
public:
    explicit SoundPlayer(SinkFactory sinks = PortAudioSinks(),
                         QString soundfont = DefaultSoundfont());
    // Stops the sound and waits for the thread.
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    // A RIFF WAVE file on a device; at most its first buffer's worth (see
    // OpenWaveFile).
    void PlayWaveFile(const QString& path, const QString& device,
                      WaveLength length = WaveLength::FirstBuffer);
    // The built-in ringback sound, once.
    void PlayRingback(const QString& device);
    void PlayMidiFile(const QString& path, const QString& device = QStringLiteral("default"));
    void PlayMp3File(const QString& path, const QString& device = QStringLiteral("default"));
    void Tone(int frequencyHz, int ms, const QString& device = QStringLiteral("default"));
    // Tones one after the other (frequency, ms).
    void Tones(std::vector<std::pair<int, int>> tones, const QString& device);
    // The key click, only when enabled (the Beep option).
    void KeyBeep(bool enabled, const QString& device = QStringLiteral("default"));
    // The ring burst; keepRinging is asked on the player's thread before each
    // pair, so it must be safe to call from there (an atomic flag, say).
    void RingBurst(const QString& device, std::function<bool()> keepRinging);
    // Any sound opened another way.
    void Play(SourceOpener open, const QString& device);

    // The soundfont MIDI files are rendered with; empty for none, when they
    // make no sound.
    const QString& soundfont() const { return soundfont_; }

    // Ends the current sound and drops one that is waiting to start.
    void Stop();

    // Scales everything played from now on; the volume control's software
    // fallback sets it. 0..1.
    void SetGain(float gain);

    // True while a sound plays or waits to start.
    bool Busy() const;
    // Waits until nothing plays; false when the time ran out first.
    bool WaitUntilIdle(std::chrono::milliseconds timeout) const;

private:
    struct Job {
        SourceOpener open;
        QString device;
    };

    void run();
    // A MIDI file rendered once and kept: the ring plays it every 5 s, and
    // loading the soundfont each time would be the costliest part.
    std::unique_ptr<SoundSource> openMidi(const QString& path);

    SinkFactory sinks_;
    QString soundfont_;
    // The last MIDI file rendered; used on the player's thread only.
    struct RenderedMidi {
        QString path;
        QDateTime modified;
        AudioFormat format;
        std::shared_ptr<const std::vector<int16_t>> samples;
    };
    RenderedMidi renderedMidi_;
    std::atomic<float> gain_{1.0f};

    mutable std::mutex mutex_;
    mutable std::condition_variable wake_;
    std::unique_ptr<Job> pending_;  // guarded by mutex_
    bool playing_ = false;          // guarded by mutex_
    bool quit_ = false;             // guarded by mutex_
    // Raised by every request; a playback ends when it no longer matches
    // the number it started with.
    std::atomic<uint64_t> generation_{0};
    std::thread thread_;
};

}  // namespace pelora::sound
