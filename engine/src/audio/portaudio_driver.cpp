// The sound-card driver: PortAudio input and output streams, converted to and
// from 8 kHz mono on the engine's side so that the callbacks only copy.
#include <portaudio.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "audio/driver.h"
#include "audio/resampler.h"
#include "audio/ring_buffer.h"
#include "audio/standing_backlog.h"
#include "portaudio/portaudio_quiet.h"

namespace tavox::audio {

namespace {

constexpr int kRate = 8000;
// Resampling runs on the engine's 20 ms clock: cheap enough, good for speech.
constexpr int kResampleQuality = SPEEX_RESAMPLER_QUALITY_VOIP;
// The most audio allowed to wait, in milliseconds. Beyond it the oldest
// samples go: late audio is worse than a gap.
constexpr int kCaptureBacklogMs = 200;
constexpr int kPlaybackRingMs = 1000;
constexpr int kPlaybackBacklogMs = 300;
constexpr int kPlaybackTrimMs = 100;
// A standing backlog is judged over this long and trimmed to the margin.
constexpr int kStandingWindowMs = 1000;
constexpr int kStandingMarginMs = 20;

// PortAudio keeps global state: initialisation, termination, opening streams
// and the stderr redirection around them must not overlap between drivers.
std::mutex& paMutex() {
    static std::mutex mutex;
    return mutex;
}

size_t framesFor(int rate, int ms) {
    return static_cast<size_t>(rate) * static_cast<size_t>(ms) / 1000;
}

// What one stream's callback shares with the engine's side.
struct StreamShared {
    explicit StreamShared(size_t ringFrames) : ring(ringFrames) {}

    SpscRing<int16_t> ring;  // mono at the device rate
    int channels = 1;
    PaSampleFormat format = paInt16;
    size_t maxBacklog = 0;
    size_t trimTo = 0;
    StandingBacklog standing{0, 0};
    std::atomic<bool> finished{false};
    std::array<int16_t, 256> scratch{};  // mono frames of one step
};

int16_t fromFloat(float value) {
    return static_cast<int16_t>(std::lrint(std::clamp(value * 32768.0f, -32768.0f, 32767.0f)));
}

// Averages the channels of frames [first, first + count) into mono.
void downmix(const void* input, const StreamShared& shared, size_t first, size_t count,
             int16_t* mono) {
    const auto channels = static_cast<size_t>(shared.channels);
    if (shared.format == paInt16) {
        const auto* frames = static_cast<const int16_t*>(input) + first * channels;
        for (size_t i = 0; i < count; ++i) {
            int32_t sum = 0;
            for (size_t c = 0; c < channels; ++c) {
                sum += frames[i * channels + c];
            }
            mono[i] = static_cast<int16_t>(sum / static_cast<int32_t>(channels));
        }
    } else {
        const auto* frames = static_cast<const float*>(input) + first * channels;
        for (size_t i = 0; i < count; ++i) {
            float sum = 0.0f;
            for (size_t c = 0; c < channels; ++c) {
                sum += frames[i * channels + c];
            }
            mono[i] = fromFloat(sum / static_cast<float>(channels));
        }
    }
}

// Copies mono into every channel of frames [first, first + count).
void upmix(const int16_t* mono, const StreamShared& shared, size_t first, size_t count,
           void* output) {
    const auto channels = static_cast<size_t>(shared.channels);
    if (shared.format == paInt16) {
        auto* frames = static_cast<int16_t*>(output) + first * channels;
        for (size_t i = 0; i < count; ++i) {
            std::fill_n(frames + i * channels, channels, mono[i]);
        }
    } else {
        auto* frames = static_cast<float*>(output) + first * channels;
        for (size_t i = 0; i < count; ++i) {
            std::fill_n(frames + i * channels, channels, static_cast<float>(mono[i]) / 32768.0f);
        }
    }
}

// Runs on PortAudio's thread: no locks, no allocation.
int captureCallback(const void* input, void*, unsigned long frameCount,
                    const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* userData) {
    auto& shared = *static_cast<StreamShared*>(userData);
    if (input == nullptr) {
        return paContinue;
    }
    for (size_t done = 0; done < frameCount;) {
        const size_t count = std::min<size_t>(frameCount - done, shared.scratch.size());
        downmix(input, shared, done, count, shared.scratch.data());
        // When the engine is behind, the oldest audio makes room.
        shared.ring.pushOverwrite({shared.scratch.data(), count});
        done += count;
    }
    return paContinue;
}

// Runs on PortAudio's thread: no locks, no allocation.
int playbackCallback(const void*, void* output, unsigned long frameCount,
                     const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* userData) {
    auto& shared = *static_cast<StreamShared*>(userData);
    const size_t backlog = shared.ring.readable();
    if (backlog > shared.maxBacklog) {
        shared.ring.discard(backlog - shared.trimTo);
    } else if (const size_t standing = shared.standing.observe(backlog, frameCount)) {
        shared.ring.discard(standing);
    }
    for (size_t done = 0; done < frameCount;) {
        const size_t count = std::min<size_t>(frameCount - done, shared.scratch.size());
        const size_t got = shared.ring.pop({shared.scratch.data(), count});
        // Underrun: silence.
        std::fill(shared.scratch.begin() + static_cast<std::ptrdiff_t>(got),
                  shared.scratch.begin() + static_cast<std::ptrdiff_t>(count), int16_t{0});
        upmix(shared.scratch.data(), shared, done, count, output);
        done += count;
    }
    return paContinue;
}

void streamFinished(void* userData) {
    static_cast<StreamShared*>(userData)->finished.store(true, std::memory_order_release);
}

void closeStream(PaStream*& stream) {
    if (stream != nullptr) {
        if (Pa_IsStreamStopped(stream) == 0) {
            Pa_AbortStream(stream);
        }
        Pa_CloseStream(stream);
        stream = nullptr;
    }
}

// start() and stop() must not overlap read() or write(); read() and write()
// may run on different threads.
class PortAudioDriver final : public Driver {
public:
    PortAudioDriver() {
        std::lock_guard lock(paMutex());
        pelora::audio::silenceAlsaErrors();
        // A client must not launch a JACK server just to list devices.
        setenv("JACK_NO_START_SERVER", "1", 0);
        if (!pelora::audio::alsaCanBeListed()) {
            return;
        }
        PaError error = paNoError;
        {
            pelora::audio::QuietStderr quiet;
            error = Pa_Initialize();
        }
        if (error != paNoError) {
            return;
        }
        initialised_ = true;
        selectDevices(Pa_GetDefaultInputDevice(), Pa_GetDefaultOutputDevice(),
                      Pa_GetDefaultOutputDevice());
    }

    ~PortAudioDriver() override {
        stop();
        if (initialised_) {
            std::lock_guard lock(paMutex());
            Pa_Terminate();
        }
    }

    PortAudioDriver(const PortAudioDriver&) = delete;
    PortAudioDriver& operator=(const PortAudioDriver&) = delete;

    bool initialised() const { return initialised_; }

    std::vector<DeviceInfo> devices() override {
        std::vector<DeviceInfo> list;
        const PaDeviceIndex count = Pa_GetDeviceCount();
        const PaDeviceIndex defaultInput = Pa_GetDefaultInputDevice();
        const PaDeviceIndex defaultOutput = Pa_GetDefaultOutputDevice();
        for (PaDeviceIndex index = 0; index < count; ++index) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
            if (info == nullptr) {
                continue;
            }
            using namespace capability;
            int caps = 0;
            if (info->maxInputChannels > 0) {
                caps |= kInput;
            }
            if (info->maxOutputChannels > 0) {
                caps |= kOutput | kRing;
            }
            if (index == defaultInput) {
                caps |= kDefaultInput;
            }
            if (index == defaultOutput) {
                caps |= kDefaultOutput | kDefaultRing;
            }
            list.push_back({info->name != nullptr ? info->name : "", caps, index});
        }
        return list;
    }

    bool start() override {
        stop();
        // A negative id means the current default device.
        const int input = selectedInput() >= 0 ? selectedInput() : Pa_GetDefaultInputDevice();
        const int output = selectedOutput() >= 0 ? selectedOutput() : Pa_GetDefaultOutputDevice();

        int inRate = 0;
        int outRate = 0;
        std::unique_ptr<StreamShared> capture;
        std::unique_ptr<StreamShared> playback;
        PaStream* in = nullptr;
        PaStream* out = nullptr;
        {
            // Formats a device refuses make PortAudio's ALSA code print the
            // failed expressions.
            std::lock_guard lock(paMutex());
            pelora::audio::QuietStderr quiet;
            in = open(input, true, &inRate, capture);
            out = in != nullptr ? open(output, false, &outRate, playback) : nullptr;
        }
        std::optional<Resampler> inResampler;
        std::optional<Resampler> outResampler;
        if (inRate != kRate) {
            inResampler.emplace(inRate, kRate, kResampleQuality);
        }
        if (outRate != kRate) {
            outResampler.emplace(kRate, outRate, kResampleQuality);
        }
        if (out == nullptr || (inResampler && !inResampler->valid()) ||
            (outResampler && !outResampler->valid())) {
            closeStream(in);
            closeStream(out);
            return false;
        }
        Pa_SetStreamFinishedCallback(in, streamFinished);
        if (Pa_StartStream(in) != paNoError || Pa_StartStream(out) != paNoError) {
            closeStream(in);
            closeStream(out);
            return false;
        }

        capture_ = std::move(capture);
        playback_ = std::move(playback);
        inStream_ = in;
        outStream_ = out;
        captureBacklog_ = framesFor(inRate, kCaptureBacklogMs);
        inResampler_ = std::move(inResampler);
        outResampler_ = std::move(outResampler);
        running_ = true;
        return true;
    }

    void stop() override {
        running_ = false;
        closeStream(inStream_);
        closeStream(outStream_);
        capture_.reset();
        playback_.reset();
        inResampler_.reset();
        outResampler_.reset();
        pending_.clear();
    }

    bool running() const override { return running_; }

    size_t read(std::span<int16_t> out, bool* failed) override {
        if (failed != nullptr) {
            *failed = false;
        }
        if (!running_) {
            return 0;
        }
        if (capture_->finished.load(std::memory_order_acquire) ||
            Pa_IsStreamActive(inStream_) != 1) {
            if (failed != nullptr) {
                *failed = true;
            }
            return 0;
        }
        SpscRing<int16_t>& ring = capture_->ring;
        // The ring's size is rounded up; this keeps the bound exact.
        const size_t backlog = ring.readable();
        if (backlog > captureBacklog_) {
            ring.discard(backlog - captureBacklog_);
        }
        if (!inResampler_) {
            return ring.pop(out);
        }
        while (pending_.size() < out.size()) {
            const size_t wanted = (out.size() - pending_.size()) *
                                      static_cast<size_t>(inResampler_->inRate()) / kRate +
                                  1;
            captureScratch_.resize(wanted);
            const size_t got = ring.pop(captureScratch_);
            if (got == 0) {
                break;
            }
            inResampler_->process({captureScratch_.data(), got}, pending_);
        }
        const size_t count = std::min(out.size(), pending_.size());
        std::copy_n(pending_.begin(), count, out.begin());
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
        return count;
    }

    void write(std::span<const int16_t> samples) override {
        if (!running_) {
            return;
        }
        if (!outResampler_) {
            playback_->ring.push(samples);  // what does not fit is dropped
            return;
        }
        playbackScratch_.clear();
        outResampler_->process(samples, playbackScratch_);
        playback_->ring.push(playbackScratch_);
    }

private:
    // Opens a stream on a device: mono 16-bit at 8 kHz when it can, else what
    // the device accepts at its default rate. Sets up shared for the callback.
    static PaStream* open(int device, bool input, int* rate,
                          std::unique_ptr<StreamShared>& shared) {
        if (device < 0 || device >= Pa_GetDeviceCount()) {
            return nullptr;
        }
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        if (info == nullptr) {
            return nullptr;
        }
        const int maxChannels = input ? info->maxInputChannels : info->maxOutputChannels;
        if (maxChannels <= 0) {
            return nullptr;
        }
        const PaTime latency = pelora::audio::latencyFromEnvironment().value_or(
            input ? info->defaultLowInputLatency : info->defaultLowOutputLatency);
        const int defaultRate = static_cast<int>(std::lround(info->defaultSampleRate));
        const std::array<int, 2> rates = {kRate, defaultRate};
        const std::array<PaSampleFormat, 2> formats = {paInt16, paFloat32};
        const std::array<int, 3> channelCounts = {1, 2, maxChannels};

        for (size_t r = 0; r < rates.size(); ++r) {
            if (rates[r] <= 0 || (r > 0 && rates[r] == rates[0])) {
                continue;
            }
            for (PaSampleFormat format : formats) {
                for (size_t c = 0; c < channelCounts.size(); ++c) {
                    const int channels = channelCounts[c];
                    if (channels > maxChannels ||
                        std::find(channelCounts.begin(), channelCounts.begin() + c, channels) !=
                            channelCounts.begin() + c) {
                        continue;
                    }
                    const PaStreamParameters parameters{device, channels, format, latency, nullptr};
                    const int ringMs = input ? kCaptureBacklogMs : kPlaybackRingMs;
                    auto candidate = std::make_unique<StreamShared>(framesFor(rates[r], ringMs));
                    candidate->channels = channels;
                    candidate->format = format;
                    candidate->maxBacklog = framesFor(rates[r], kPlaybackBacklogMs);
                    candidate->trimTo = framesFor(rates[r], kPlaybackTrimMs);
                    candidate->standing = StandingBacklog(framesFor(rates[r], kStandingWindowMs),
                                                          framesFor(rates[r], kStandingMarginMs));
                    PaStream* stream = nullptr;
                    const PaError error = Pa_OpenStream(
                        &stream, input ? &parameters : nullptr, input ? nullptr : &parameters,
                        rates[r], paFramesPerBufferUnspecified, paNoFlag,
                        input ? captureCallback : playbackCallback, candidate.get());
                    if (error == paNoError) {
                        shared = std::move(candidate);
                        *rate = rates[r];
                        return stream;
                    }
                }
            }
        }
        return nullptr;
    }

    bool initialised_ = false;
    bool running_ = false;

    // Outlive their streams: stop() closes the streams first.
    std::unique_ptr<StreamShared> capture_;
    std::unique_ptr<StreamShared> playback_;
    PaStream* inStream_ = nullptr;
    PaStream* outStream_ = nullptr;

    size_t captureBacklog_ = 0;
    std::optional<Resampler> inResampler_;
    std::optional<Resampler> outResampler_;
    // read() and write() may run on different threads: each has its own.
    std::vector<int16_t> pending_;  // captured at 8 kHz, not yet read
    std::vector<int16_t> captureScratch_;
    std::vector<int16_t> playbackScratch_;
};

}  // namespace

std::unique_ptr<Driver> makePortAudioDriver() {
    auto driver = std::make_unique<PortAudioDriver>();
    if (!driver->initialised()) {
        return nullptr;
    }
    return driver;
}

}  // namespace tavox::audio
