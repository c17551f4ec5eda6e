/*
 * Sinks that keep the sound instead of playing it: MemorySink records each playback into a shared
 * Recording, and WavFileSink writes 16-bit PCM WAV files through libsndfile. A MemorySink adds one
 * entry to the Recording when it opens, then fills and ends that entry by index. All of this runs
 * under the Recording's mutex, so sinks on different threads can share one Recording.
 */
#include "sound/soundsink.h"

#include <sndfile.h>

#include <QFile>
#include <thread>
#include <utility>

namespace pelora::sound {

std::vector<Recording::Playback> Recording::playbacks() const {
    std::lock_guard lock(mutex_);
    return playbacks_;
}

size_t Recording::count() const {
    std::lock_guard lock(mutex_);
    return playbacks_.size();
}

size_t Recording::begin(const QString& device, AudioFormat format) {
    std::lock_guard lock(mutex_);
    // Entries are only ever appended, so the returned index stays valid for as long as the
    // Recording exists.
    playbacks_.push_back({device, format, {}, false, false});
    return playbacks_.size() - 1;
}

void Recording::append(size_t index, std::span<const int16_t> frames) {
    std::lock_guard lock(mutex_);
    std::vector<int16_t>& samples = playbacks_[index].samples;
    samples.insert(samples.end(), frames.begin(), frames.end());
}

void Recording::end(size_t index, bool drained) {
    std::lock_guard lock(mutex_);
    Playback& playback = playbacks_[index];
    // Only the first end counts: a drain followed by the destructor's end(false) stays drained,
    // not aborted.
    if (!playback.drained && !playback.aborted) {
        (drained ? playback.drained : playback.aborted) = true;
    }
}

MemorySink::MemorySink(std::shared_ptr<Recording> recording, QString device,
                       MemorySinkOptions options)
    : recording_(std::move(recording)), device_(std::move(device)), options_(options) {}

MemorySink::~MemorySink() {
    // A sink dropped without drain() was cut off.
    if (index_) {
        recording_->end(*index_, false);
    }
}

std::optional<AudioFormat> MemorySink::open(AudioFormat wanted) {
    if (index_ || wanted.rate <= 0 || wanted.channels <= 0) {
        return std::nullopt;
    }
    // An option of 0 or less keeps the wanted value. For example, a rate option of 8000 with a
    // 44100 Hz sound returns 8000, and the caller converts.
    const AudioFormat format{options_.rate > 0 ? options_.rate : wanted.rate,
                             options_.channels > 0 ? options_.channels : wanted.channels};
    // Once index_ is set, a second open fails.
    index_ = recording_->begin(device_, format);
    return format;
}

bool MemorySink::write(std::span<const int16_t> frames) {
    if (!index_) {
        return false;
    }
    recording_->append(*index_, frames);
    // A positive writeTime sleeps after each block, making write as slow as a blocking device
    // would be.
    if (options_.writeTime.count() > 0) {
        std::this_thread::sleep_for(options_.writeTime);
    }
    return true;
}

void MemorySink::drain() {
    if (index_) {
        recording_->end(*index_, true);
    }
}

void MemorySink::abort() {
    if (index_) {
        recording_->end(*index_, false);
    }
}

SinkFactory MemorySinks(std::shared_ptr<Recording> recording, MemorySinkOptions options) {
    return [recording = std::move(recording), options](const QString& device) {
        return std::make_unique<MemorySink>(recording, device, options);
    };
}

struct WavFileSink::SndFile {
    SNDFILE* handle = nullptr;
};

WavFileSink::WavFileSink(QString path) : path_(std::move(path)) {}

WavFileSink::~WavFileSink() {
    close();
}

std::optional<AudioFormat> WavFileSink::open(AudioFormat wanted) {
    if (file_ || wanted.rate <= 0 || wanted.channels <= 0) {
        return std::nullopt;
    }
    SF_INFO info{};
    info.samplerate = wanted.rate;
    info.channels = wanted.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // encodeName gives the path in the file system's local encoding, as sf_open expects.
    SNDFILE* handle = sf_open(QFile::encodeName(path_).constData(), SFM_WRITE, &info);
    if (handle == nullptr) {
        return std::nullopt;
    }
    file_ = std::make_unique<SndFile>(SndFile{handle});
    channels_ = wanted.channels;
    // The file takes the wanted format exactly, so no conversion is asked of the caller.
    return wanted;
}

bool WavFileSink::write(std::span<const int16_t> frames) {
    if (!file_) {
        return false;
    }
    const auto count = static_cast<sf_count_t>(frames.size() / static_cast<size_t>(channels_));
    // Counts whole frames; the write succeeds only when libsndfile has written every one of them.
    return sf_writef_short(file_->handle, frames.data(), count) == count;
}

void WavFileSink::close() {
    if (file_) {
        // sf_close completes the WAV header with the final length, so a sink that is never closed
        // leaves an unfinished file.
        sf_close(file_->handle);
        file_.reset();
    }
}

}  // namespace pelora::sound
