// Where sounds go: a sound card, or a recording for tests and for machines
// without one.
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "sound/soundsource.h"

namespace pelora::sound {

// One playback's output. All calls come from one thread.
class SoundSink {
public:
    virtual ~SoundSink() = default;
    // Prepares for sound of the wanted format. Returns the format the output
    // takes, which may differ in rate and channels; nothing when it cannot
    // play at all.
    virtual std::optional<AudioFormat> open(AudioFormat wanted) = 0;
    // Interleaved frames in the format open() returned. A sound card blocks
    // until it has room. False when the output failed.
    virtual bool write(std::span<const int16_t> frames) = 0;
    // Waits until everything written has been heard.
    virtual void drain() = 0;
    // Drops what has not been heard yet.
    virtual void abort() = 0;
};

// Makes the output for a device name ("default" for the system default).
using SinkFactory = std::function<std::unique_ptr<SoundSink>(const QString& device)>;

// What memory sinks heard, one entry per playback. Thread-safe.
class Recording {
public:
    struct Playback {
        QString device;
        AudioFormat format;
        std::vector<int16_t> samples;
        bool drained = false;
        bool aborted = false;
    };

    std::vector<Playback> playbacks() const;
    // The playbacks that got as far as opening their output.
    size_t count() const;

private:
    friend class MemorySink;
    size_t begin(const QString& device, AudioFormat format);
    void append(size_t index, std::span<const int16_t> frames);
    void end(size_t index, bool drained);

    mutable std::mutex mutex_;
    std::vector<Playback> playbacks_;
};

struct MemorySinkOptions {
    // The rate and channels the sink takes; 0 takes what is offered.
    int rate = 0;
    int channels = 0;
    // Time each write takes, to stand in for a sound card's pace.
    std::chrono::microseconds writeTime{0};
};

class MemorySink final : public SoundSink {
public:
    MemorySink(std::shared_ptr<Recording> recording, QString device, MemorySinkOptions options);
    ~MemorySink() override;
    MemorySink(const MemorySink&) = delete;
    MemorySink& operator=(const MemorySink&) = delete;

    std::optional<AudioFormat> open(AudioFormat wanted) override;
    bool write(std::span<const int16_t> frames) override;
    void drain() override;
    void abort() override;

private:
    std::shared_ptr<Recording> recording_;
    QString device_;
    MemorySinkOptions options_;
    std::optional<size_t> index_;
};

// Memory sinks for every device, all recording into one Recording.
SinkFactory MemorySinks(std::shared_ptr<Recording> recording, MemorySinkOptions options = {});

// Writes what would be heard to a 16-bit PCM WAV file, created at open()
// and complete after drain() or abort().
class WavFileSink final : public SoundSink {
public:
    explicit WavFileSink(QString path);
    ~WavFileSink() override;
    WavFileSink(const WavFileSink&) = delete;
    WavFileSink& operator=(const WavFileSink&) = delete;

    std::optional<AudioFormat> open(AudioFormat wanted) override;
    bool write(std::span<const int16_t> frames) override;
    void drain() override { close(); }
    void abort() override { close(); }

private:
    void close();

    QString path_;
    struct SndFile;
    std::unique_ptr<SndFile> file_;
    int channels_ = 1;
};

// PortAudio output streams on the device of that PortAudio name; "default",
// an empty name or a name no device has mean the system default. PortAudio
// starts at the first open, on the thread that opens, and ends when the
// factory and its sinks are gone.
SinkFactory PortAudioSinks();

}  // namespace pelora::sound
