// The file driver: the microphone is a WAV file, the speaker another one. Used
// for tests and for running without sound hardware.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "audio/driver.h"
#include "audio/resampler.h"

namespace tavox::audio {

namespace {

constexpr int kRate = 8000;
constexpr int kInputId = 0;
constexpr int kOutputId = 1;
constexpr int kExtraId = 2;
// Frames read from the input file at a time.
constexpr sf_count_t kChunkFrames = 1024;
// Conversion runs a chunk at a time as the file is read; cheap even at high
// quality.
constexpr int kResampleQuality = 8;

int16_t toSample(float value) {
    // libsndfile normalises 16-bit input by 1/32768, so this scale gives the
    // original samples back exactly.
    return static_cast<int16_t>(std::lrint(std::clamp(value * 32768.0f, -32768.0f, 32767.0f)));
}

// start() and stop() must not overlap read() or write(); read() and write()
// may run on different threads.
class FileDriver final : public Driver {
public:
    FileDriver(std::string inPath, std::string outPath, std::string extraDevice)
        : inPath_(std::move(inPath)),
          outPath_(std::move(outPath)),
          extraDevice_(std::move(extraDevice)) {
        selectDevices(kInputId, kOutputId, kOutputId);
    }

    ~FileDriver() override { stop(); }

    std::vector<DeviceInfo> devices() override {
        using namespace capability;
        std::vector<DeviceInfo> list = {
            {"File input", kInput | kDefaultInput, kInputId},
            {"File output", kOutput | kRing | kDefaultOutput | kDefaultRing, kOutputId},
        };
        if (!extraDevice_.empty()) {
            list.push_back({extraDevice_, kInput | kOutput | kRing, kExtraId});
        }
        return list;
    }

    bool start() override {
        stop();
        if (!inPath_.empty() && !openInput()) {
            return false;
        }
        if (!outPath_.empty() && !openOutput()) {
            closeInput();
            return false;
        }
        running_ = true;
        return true;
    }

    void stop() override {
        running_ = false;
        closeInput();
        if (out_ != nullptr) {
            sf_close(out_);  // completes the header
            out_ = nullptr;
        }
    }

    bool running() const override { return running_; }

    size_t read(std::span<int16_t> out, bool* failed) override {
        if (failed != nullptr) {
            *failed = false;
        }
        if (!running_) {
            return 0;
        }
        size_t filled = 0;
        while (filled < out.size()) {
            if (pendingPos_ == pending_.size()) {
                pending_.clear();
                pendingPos_ = 0;
                if (in_ == nullptr || !decodeMore()) {
                    break;
                }
                continue;
            }
            const size_t count = std::min(out.size() - filled, pending_.size() - pendingPos_);
            std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pendingPos_), count,
                        out.begin() + static_cast<std::ptrdiff_t>(filled));
            pendingPos_ += count;
            filled += count;
        }
        // The file is played once; silence after it.
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(filled), out.end(), int16_t{0});
        return out.size();
    }

    void write(std::span<const int16_t> samples) override {
        if (running_ && out_ != nullptr && !samples.empty()) {
            sf_write_short(out_, samples.data(), static_cast<sf_count_t>(samples.size()));
        }
    }

private:
    bool openInput() {
        SF_INFO info{};
        in_ = sf_open(inPath_.c_str(), SFM_READ, &info);
        if (in_ == nullptr) {
            return false;
        }
        if (info.channels <= 0 || info.samplerate <= 0) {
            closeInput();
            return false;
        }
        channels_ = info.channels;
        resampler_.emplace(info.samplerate, kRate, kResampleQuality);
        if (!resampler_->valid()) {
            closeInput();
            return false;
        }
        resampler_->skipDelay();
        flushed_ = false;
        pending_.clear();
        pendingPos_ = 0;
        return true;
    }

    bool openOutput() {
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        out_ = sf_open(outPath_.c_str(), SFM_WRITE, &info);
        if (out_ == nullptr) {
            return false;
        }
        // Keeps the header current after each write, so that what was
        // recorded stays readable even when the process dies.
        sf_command(out_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
        return true;
    }

    void closeInput() {
        if (in_ != nullptr) {
            sf_close(in_);
            in_ = nullptr;
        }
        resampler_.reset();
        pending_.clear();
        pendingPos_ = 0;
    }

    // Decodes the next piece of the input file into pending_; false (and the
    // file closed) once everything has been delivered.
    bool decodeMore() {
        const size_t channels = static_cast<size_t>(channels_);
        frames_.resize(static_cast<size_t>(kChunkFrames) * channels);
        const sf_count_t got = sf_readf_float(in_, frames_.data(), kChunkFrames);
        mono_.clear();
        if (got > 0) {
            for (sf_count_t frame = 0; frame < got; ++frame) {
                const float* first = frames_.data() + static_cast<size_t>(frame) * channels;
                float sum = 0.0f;
                for (size_t channel = 0; channel < channels; ++channel) {
                    sum += first[channel];
                }
                mono_.push_back(sum / static_cast<float>(channels));
            }
        } else if (!flushed_) {
            // Pushes the end of the signal out of the resampler's filter.
            mono_.assign(static_cast<size_t>(resampler_->delay()), 0.0f);
            flushed_ = true;
        }
        if (mono_.empty()) {
            closeInput();
            return false;
        }
        resampled_.clear();
        resampler_->process(mono_, resampled_);
        for (float value : resampled_) {
            pending_.push_back(toSample(value));
        }
        return true;
    }

    const std::string inPath_;
    const std::string outPath_;
    const std::string extraDevice_;
    bool running_ = false;

    SNDFILE* in_ = nullptr;
    int channels_ = 0;
    std::optional<Resampler> resampler_;
    bool flushed_ = false;
    std::vector<float> frames_;
    std::vector<float> mono_;
    std::vector<float> resampled_;
    std::vector<int16_t> pending_;  // decoded, not yet read
    size_t pendingPos_ = 0;

    SNDFILE* out_ = nullptr;
};

}  // namespace

std::unique_ptr<Driver> makeFileDriver(std::string inPath, std::string outPath,
                                       std::string extraDevice) {
    return std::make_unique<FileDriver>(std::move(inPath), std::move(outPath),
                                        std::move(extraDevice));
}

}  // namespace tavox::audio
