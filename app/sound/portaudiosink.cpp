// Sound cards through PortAudio's blocking output streams: the player's own
// thread writes and waits, so no callback has to share anything with it.
#include <portaudio.h>

#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "portaudio/portaudio_quiet.h"
#include "sound/soundsink.h"

namespace pelora::sound {

namespace {

// The suggested latency from PA_MIN_LATENCY_MSEC, which start-up sets from
// the configured latency; else the device's own.
double suggestedLatency(const PaDeviceInfo& device) {
    // value_or falls back only when latencyFromEnvironment yields nothing; the device's high
    // default latency is then used, which favours fewer underruns over a short delay.
    return pelora::audio::latencyFromEnvironment().value_or(device.defaultHighOutputLatency);
}

// One PortAudio session, shared by the sinks of a factory.
class PortAudioHost {
public:
    PortAudioHost() = default;
    // Pa_Terminate runs only after a successful Pa_Initialize, so a failed start leaves nothing to
    // undo; the host lives until the factory and its last sink drop their shared pointers.
    ~PortAudioHost() {
        if (initialised_) {
            Pa_Terminate();
        }
    }
    // A copy would terminate the same PortAudio session a second time.
    PortAudioHost(const PortAudioHost&) = delete;
    PortAudioHost& operator=(const PortAudioHost&) = delete;

    // Initialisation is tried at most once, under the mutex: a failure is remembered, and later
    // calls return false at once without trying again.
    bool start() {
        std::lock_guard lock(mutex_);
        if (!tried_) {
            tried_ = true;
            // ALSA errors are silenced and JACK's automatic server start is disabled before
            // Pa_Initialize, which probes every host API; setenv's overwrite flag of 0 keeps a
            // value already set in the environment.
            audio::silenceAlsaErrors();
            // A player must not launch a JACK server to list devices.
            setenv("JACK_NO_START_SERVER", "1", 0);
            audio::QuietStderr quiet;
            // The && short-circuits, so when alsaCanBeListed fails Pa_Initialize is never called,
            // initialised_ stays false and Pa_Terminate is never reached.
            initialised_ = audio::alsaCanBeListed() && Pa_Initialize() == paNoError;
        }
        return initialised_;
    }

    // The output device of that name, else the default output.
    static PaDeviceIndex find(const QString& name) {
        // The name is trimmed and compared byte for byte as UTF-8 with PortAudio's device names;
        // an empty name or "default" skips the search.
        const QByteArray wanted = name.trimmed().toUtf8();
        if (!wanted.isEmpty() && wanted != "default") {
            const PaDeviceIndex count = Pa_GetDeviceCount();
            // The first device with an equal name and at least one output channel wins; an
            // input-only device of that name is passed over.
            for (PaDeviceIndex index = 0; index < count; ++index) {
                const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
                if (info != nullptr && info->maxOutputChannels > 0 && info->name != nullptr &&
                    wanted == info->name) {
                    return index;
                }
            }
        }
        // This can be paNoDevice, which is negative, so open() checks the index before asking for
        // its info.
        return Pa_GetDefaultOutputDevice();
    }

private:
    std::mutex mutex_;
    bool tried_ = false;
    bool initialised_ = false;
};

class PortAudioSink final : public SoundSink {
public:
    PortAudioSink(std::shared_ptr<PortAudioHost> host, QString device)
        : host_(std::move(host)), device_(std::move(device)) {}

    ~PortAudioSink() override { close(); }
    PortAudioSink(const PortAudioSink&) = delete;
    PortAudioSink& operator=(const PortAudioSink&) = delete;

    std::optional<AudioFormat> open(AudioFormat wanted) override {
        // A sink holds one stream at a time: a second open before drain or abort fails, as do a
        // non-positive rate or channel count and a PortAudio that could not start.
        if (stream_ != nullptr || wanted.rate <= 0 || wanted.channels <= 0 || !host_->start()) {
            return std::nullopt;
        }
        const PaDeviceIndex index = PortAudioHost::find(device_);
        const PaDeviceInfo* info = index >= 0 ? Pa_GetDeviceInfo(index) : nullptr;
        if (info == nullptr || info->maxOutputChannels <= 0) {
            return std::nullopt;
        }
        PaStreamParameters parameters{};
        parameters.device = index;
        // Channels are capped at the device's maximum. For example, a stereo sound on a mono
        // device opens with 1, and the caller learns this from the returned format.
        parameters.channelCount = std::min(wanted.channels, info->maxOutputChannels);
        parameters.sampleFormat = paInt16;
        parameters.suggestedLatency = suggestedLatency(*info);
        // The sound's own rate when the device takes it, else the device's.
        double rate = wanted.rate;
        PaError opened = paNoError;
        {
            audio::QuietStderr quiet;
            // If the device rejects the sound's rate, for example 22050 on a card that takes only
            // 48000, the stream opens at the device's default rate and the caller converts. If
            // that rate fails too, Pa_OpenStream fails.
            if (Pa_IsFormatSupported(nullptr, &parameters, rate) != paFormatIsSupported) {
                rate = info->defaultSampleRate;
            }
            opened = Pa_OpenStream(&stream_, nullptr, &parameters, rate,
                                   paFramesPerBufferUnspecified, paNoFlag, nullptr, nullptr);
        }
        if (opened != paNoError) {
            // Cleared so that close() and a later open() never see a stream left over from a
            // failed open.
            stream_ = nullptr;
            return std::nullopt;
        }
        if (Pa_StartStream(stream_) != paNoError) {
            // close() aborts the stream only if it is running, then closes it and clears stream_,
            // so the sink can be opened again.
            close();
            return std::nullopt;
        }
        // write() divides sample counts by this to get frames.
        channels_ = parameters.channelCount;
        return AudioFormat{static_cast<int>(std::lround(rate)), channels_};
    }

    bool write(std::span<const int16_t> frames) override {
        if (stream_ == nullptr) {
            return false;
        }
        // The blocking write returns once PortAudio has taken every frame, which paces the
        // player's thread to the device. frames holds interleaved samples, so 2048 samples in
        // stereo are 1024 frames.
        const PaError error = Pa_WriteStream(
            stream_, frames.data(),
            static_cast<unsigned long>(frames.size() / static_cast<size_t>(channels_)));
        // A late write is a click, not a failure.
        return error == paNoError || error == paOutputUnderflowed;
    }

    void drain() override {
        if (stream_ != nullptr) {
            // Pa_StopStream lets buffered audio play out before it returns, whereas abort()
            // discards that audio.
            Pa_StopStream(stream_);
        }
        close();
    }

    void abort() override {
        if (stream_ != nullptr) {
            Pa_AbortStream(stream_);
        }
        close();
    }

private:
    void close() {
        if (stream_ != nullptr) {
            // Pa_IsStreamStopped returns 0 for a running stream, 1 for a stopped one and a
            // negative error code on failure, so only a running stream is aborted before it is
            // closed.
            if (Pa_IsStreamStopped(stream_) == 0) {
                Pa_AbortStream(stream_);
            }
            Pa_CloseStream(stream_);
            stream_ = nullptr;
        }
    }

    std::shared_ptr<PortAudioHost> host_;
    QString device_;
    PaStream* stream_ = nullptr;
    // Set by a successful open; write() refuses to run without a stream, so it never uses the
    // initial 1.
    int channels_ = 1;
};

}  // namespace

// Every sink made by one factory shares one host, so PortAudio initialises once, at the first
// open, and terminates when the factory and all its sinks are gone.
SinkFactory PortAudioSinks() {
    auto host = std::make_shared<PortAudioHost>();
    return [host](const QString& device) { return std::make_unique<PortAudioSink>(host, device); };
}

}  // namespace pelora::sound
