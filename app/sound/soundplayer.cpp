/*
 * Plays one sound at a time on a thread of its own. Each play call wraps an opener in a Job,
 * replaces any job still waiting and raises generation_. run() takes the job, opens the source,
 * gets the device's sink from the factory and hands both to Render. Render pulls blocks from the
 * source, converts them to the format the sink accepted, scales them by the software gain and
 * writes them, and checks between blocks whether a newer generation has arrived. mutex_ guards
 * pending_, playing_ and quit_, and wake_ serves both the thread waiting for work and callers
 * waiting for idle; MIDI renderings shorter than 30 seconds are kept for repeat plays.
 */
#include "sound/soundplayer.h"

#include <pthread.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "sound/converter.h"

namespace pelora::sound {

namespace {

// Frames per block: small enough that a stop is heard within a few
// milliseconds, large enough to keep the thread mostly asleep.
constexpr size_t kBlockFrames = 1024;

// At a gain of 1 or above the samples are left as they are. Below 1, each sample is multiplied and
// rounded, with a negative gain treated as 0; for example, 1000 at 0.25 gives 250. Because the
// factor never exceeds 1, the product stays within int16 range.
void applyGain(std::vector<int16_t>& samples, float gain) {
    if (gain >= 1.0f) {
        return;
    }
    const float factor = std::max(gain, 0.0f);
    for (int16_t& sample : samples) {
        sample = static_cast<int16_t>(std::lrint(static_cast<float>(sample) * factor));
    }
}

// Samples already in memory.
class MemorySource final : public SoundSource {
public:
    MemorySource(AudioFormat format, std::shared_ptr<const std::vector<int16_t>> samples)
        : format_(format), samples_(std::move(samples)) {}
    AudioFormat format() const override { return format_; }
    size_t read(std::span<int16_t> out) override {
        // A channel count of 0 is treated as 1 so that the division is defined.
        const size_t channels = static_cast<size_t>(std::max(format_.channels, 1));
        // Only whole frames are copied. For example, with stereo, 5 samples left and a 2048-sample
        // span, 2 frames are returned and the odd sample never is. The result is 0 once position_
        // reaches the end.
        const size_t frames =
            std::min(out.size() / channels, (samples_->size() - position_) / channels);
        std::copy_n(samples_->begin() + static_cast<std::ptrdiff_t>(position_), frames * channels,
                    out.begin());
        position_ += frames * channels;
        return frames;
    }

private:
    AudioFormat format_;
    std::shared_ptr<const std::vector<int16_t>> samples_;
    size_t position_ = 0;
};

// Longer MIDI files are streamed, not kept.
constexpr int kMaxRenderedSeconds = 30;

}  // namespace

QStringList SoundfontPaths() {
    return {QStringLiteral("/usr/share/sounds/sf2/default-GM.sf2"),
            QStringLiteral("/usr/share/sounds/sf2/TimGM6mb.sf2"),
            QStringLiteral("/usr/share/sounds/sf2/FluidR3_GM.sf2")};
}

// Only a regular file counts; a directory or a broken link at one of the paths is skipped.
QString DefaultSoundfont() {
    for (const QString& path : SoundfontPaths()) {
        if (QFileInfo(path).isFile()) {
            return path;
        }
    }
    return QString();
}

// A file already there is kept even if it differs from the resource; only a missing one is
// written.
QString InstallRingFile(const QString& folder) {
    const QString path = QDir(folder).filePath(kRingFileName);
    if (QFileInfo(path).isFile()) {
        return path;
    }
    QFile resource(kRingResource);
    if (!resource.open(QIODevice::ReadOnly)) {
        return QString();
    }
    const QByteArray bytes = resource.readAll();
    // Written aside and renamed, so a crash never leaves a cut sound that
    // the next start would take as installed; private like the other files.
    QSaveFile file(path);
    // If any step fails the file is not committed, so QSaveFile drops its temporary file and path
    // stays absent. The permissions are set before any bytes are written.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(bytes) != bytes.size() || !file.commit()) {
        return QString();
    }
    return path;
}

// The source's format is offered to the sink, which may answer with another rate or channel count,
// and FormatConverter bridges the two. Each failure after a successful open ends in abort(), and
// success ends in drain().
bool Render(SoundSource& source, SoundSink& sink, const std::function<bool()>& cancelled,
            const std::atomic<float>* gain) {
    const AudioFormat from = source.format();
    const std::optional<AudioFormat> to = sink.open(from);
    if (!to) {
        return false;
    }
    FormatConverter converter(from, *to);
    if (!converter.valid()) {
        sink.abort();
        return false;
    }
    // block holds kBlockFrames frames in the source's layout; for example, stereo gives 2048
    // samples.
    std::vector<int16_t> block(kBlockFrames * static_cast<size_t>(from.channels));
    std::vector<int16_t> out;
    // The gain is read at each flush, so a SetGain takes effect from the next block. An empty
    // output counts as written, since the converter may hold a block back without emitting
    // anything.
    const auto flush = [&] {
        if (gain != nullptr) {
            applyGain(out, gain->load(std::memory_order_relaxed));
        }
        const bool written = out.empty() || sink.write(out);
        out.clear();
        return written;
    };
    for (;;) {
        // Checked before each read, so a replacement cuts in within about one block: 1024 frames
        // at 48000 Hz is about 21 ms.
        if (cancelled && cancelled()) {
            sink.abort();
            return false;
        }
        const size_t frames = source.read(block);
        if (frames == 0) {
            break;
        }
        // Only the frames actually read are passed on, because a short final read leaves older
        // samples in the tail of block.
        converter.process(std::span(block).first(frames * static_cast<size_t>(from.channels)), out);
        if (!flush()) {
            sink.abort();
            return false;
        }
    }
    // finish emits whatever the converter still holds after the source has ended.
    converter.finish(out);
    if (!flush()) {
        sink.abort();
        return false;
    }
    sink.drain();
    return true;
}

SoundPlayer::SoundPlayer(SinkFactory sinks, QString soundfont)
    : sinks_(std::move(sinks)), soundfont_(std::move(soundfont)) {
    // The thread starts in the constructor body, after every member is built, because run() uses
    // them at once.
    thread_ = std::thread([this] { run(); });
}

SoundPlayer::~SoundPlayer() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock together with dropping the pending job. Raising generation_ makes a
        // running Render see replaced() and abort, so join returns after at most one more block.
        quit_ = true;
        pending_.reset();
        generation_.fetch_add(1);
    }
    wake_.notify_all();
    thread_.join();
}

void SoundPlayer::Play(SourceOpener open, const QString& device) {
    {
        std::lock_guard lock(mutex_);
        // A newer request overwrites a job the thread has not taken yet. Raising generation_ also
        // ends a playback already running, because its replaced() check now sees a different
        // number.
        pending_ = std::make_unique<Job>(Job{std::move(open), device});
        generation_.fetch_add(1);
    }
    wake_.notify_all();
}

void SoundPlayer::PlayWaveFile(const QString& path, const QString& device, WaveLength length) {
    Play([path, length] { return OpenWaveFile(path, length); }, device);
}

void SoundPlayer::PlayRingback(const QString& device) {
    PlayWaveFile(kRingbackResource, device);
}

void SoundPlayer::PlayMidiFile(const QString& path, const QString& device) {
    // Captures this because openMidi runs on the player's thread, the only thread that touches
    // renderedMidi_.
    Play([this, path] { return openMidi(path); }, device);
}

std::unique_ptr<SoundSource> SoundPlayer::openMidi(const QString& path) {
    // The cache key is the path plus the modification time, so an edited file is rendered again; a
    // hit hands the same shared samples to a new MemorySource.
    const QDateTime modified = QFileInfo(path).lastModified();
    RenderedMidi& kept = renderedMidi_;
    if (kept.samples && kept.path == path && kept.modified == modified) {
        return std::make_unique<MemorySource>(kept.format, kept.samples);
    }
    std::unique_ptr<SoundSource> source = OpenMidiFile(path, soundfont_);
    if (!source) {
        return nullptr;
    }
    const AudioFormat format = source->format();
    // The limit is counted in samples: at 44100 Hz stereo it is 44100 × 2 × 30 = 2,646,000.
    const size_t limit = static_cast<size_t>(format.rate) * static_cast<size_t>(format.channels) *
                         kMaxRenderedSeconds;
    auto samples = std::make_shared<std::vector<int16_t>>();
    std::vector<int16_t> block(kBlockFrames * static_cast<size_t>(std::max(format.channels, 1)));
    // Only a sound that ends before reaching the limit is kept. A longer one has its partial
    // rendering thrown away and the file opened again to stream from the start, and the previous
    // cache entry stays.
    while (samples->size() < limit) {
        const size_t frames = source->read(block);
        if (frames == 0) {
            kept = {path, modified, format, samples};
            return std::make_unique<MemorySource>(format, samples);
        }
        samples->insert(samples->end(), block.begin(),
                        block.begin() + static_cast<std::ptrdiff_t>(frames * format.channels));
    }
    // Too long to keep: play it as it is read.
    return OpenMidiFile(path, soundfont_);
}

void SoundPlayer::PlayMp3File(const QString& path, const QString& device) {
    Play([path] { return OpenMp3File(path); }, device);
}

void SoundPlayer::Tone(int frequencyHz, int ms, const QString& device) {
    Play([frequencyHz, ms] { return MakeTone(frequencyHz, ms); }, device);
}

void SoundPlayer::Tones(std::vector<std::pair<int, int>> tones, const QString& device) {
    Play([tones = std::move(tones)] { return MakeTones(tones); }, device);
}

void SoundPlayer::KeyBeep(bool enabled, const QString& device) {
    if (enabled) {
        Tone(kKeyBeepHz, kKeyBeepMs, device);
    }
}

void SoundPlayer::RingBurst(const QString& device, std::function<bool()> keepRinging) {
    Play([keepRinging = std::move(keepRinging)] { return MakeRingBurst(keepRinging); }, device);
}

void SoundPlayer::Stop() {
    {
        std::lock_guard lock(mutex_);
        pending_.reset();
        generation_.fetch_add(1);
    }
    wake_.notify_all();
}

void SoundPlayer::SetGain(float gain) {
    // Clamped so that applyGain always gets 0..1; relaxed order is enough because only this one
    // value is read, once per block.
    gain_.store(std::clamp(gain, 0.0f, 1.0f), std::memory_order_relaxed);
}

bool SoundPlayer::Busy() const {
    std::lock_guard lock(mutex_);
    // Also true between Play and the moment the thread takes the job, while playing_ is still
    // false.
    return playing_ || pending_ != nullptr;
}

bool SoundPlayer::WaitUntilIdle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Woken by run()'s notify after each playback; the predicate covers spurious wakeups and a job
    // queued in between.
    return wake_.wait_for(lock, timeout, [this] { return !playing_ && pending_ == nullptr; });
}

void SoundPlayer::run() {
    // Named so that top and a debugger tell the sound thread apart.
    ::pthread_setname_np(::pthread_self(), "pelora-sound");
    std::unique_lock lock(mutex_);
    for (;;) {
        // A quit request takes precedence over a job that is still waiting.
        wake_.wait(lock, [this] { return quit_ || pending_ != nullptr; });
        if (quit_) {
            return;
        }
        // The generation is read under the same lock that moved the job out, so it belongs to this
        // job; any later Play, Stop or destruction changes it.
        const std::unique_ptr<Job> job = std::move(pending_);
        const uint64_t generation = generation_.load();
        playing_ = true;
        lock.unlock();

        // Used both for the check after opening and by Render between blocks.
        const auto replaced = [this, generation] { return generation_.load() != generation; };
        // Opening can take a while (a soundfont loads); a newer request may
        // have come meanwhile.
        std::unique_ptr<SoundSource> source = job->open();
        if (source && !replaced()) {
            // An empty factory, or one that returns null, plays nothing, and the job still counts
            // as done.
            std::unique_ptr<SoundSink> sink = sinks_ ? sinks_(job->device) : nullptr;
            if (sink) {
                Render(*source, *sink, replaced, &gain_);
            }
        }
        // The source is destroyed before playing_ is cleared, so a caller waiting for idle never
        // sees a source still open.
        source.reset();

        lock.lock();
        playing_ = false;
        // Waiters for idle use the same condition.
        wake_.notify_all();
    }
}

}  // namespace pelora::sound
