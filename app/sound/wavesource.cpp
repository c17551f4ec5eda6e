// RIFF WAVE files: the chunk walk finds the format record and the size of
// the samples; libsndfile decodes them.
#include <sndfile.h>

#include <QFile>
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "sound/soundsource.h"

namespace pelora::sound {

namespace {

// The first 16 bytes of the "fmt " chunk.
struct WaveFormat {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
};

struct WaveLayout {
    WaveFormat format;
    uint64_t dataBytes = 0;  // what the file holds of the data chunk
};

uint16_t le16(const char* bytes) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) | static_cast<uint8_t>(bytes[1])
                                                                      << 8);
}

uint32_t le32(const char* bytes) {
    return static_cast<uint32_t>(le16(bytes)) | static_cast<uint32_t>(le16(bytes + 2)) << 16;
}

// Walks the chunks of a RIFF form of type WAVE for "fmt " and "data".
std::optional<WaveLayout> readLayout(QIODevice& file) {
    std::array<char, 12> head{};
    if (file.read(head.data(), 12) != 12 || std::memcmp(head.data(), "RIFF", 4) != 0 ||
        std::memcmp(head.data() + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    std::optional<WaveFormat> format;
    std::optional<uint64_t> dataBytes;
    while (!format || !dataBytes) {
        std::array<char, 8> chunk{};
        if (file.read(chunk.data(), 8) != 8) {
            return std::nullopt;
        }
        const uint32_t size = le32(chunk.data() + 4);
        const qint64 body = file.pos();
        if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
            std::array<char, 16> record{};
            if (size < record.size() || file.read(record.data(), 16) != 16) {
                return std::nullopt;
            }
            format =
                WaveFormat{le16(record.data()), le16(record.data() + 2), le32(record.data() + 4),
                           le16(record.data() + 12), le16(record.data() + 14)};
        } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
            // A cut file holds less than its chunk header says.
            const auto left = static_cast<uint64_t>(std::max<qint64>(file.size() - body, 0));
            dataBytes = std::min<uint64_t>(size, left);
        }
        // Chunks are padded to an even length.
        const qint64 next = body + static_cast<qint64>(size) + (size & 1u);
        if (next > file.size() && (!format || !dataBytes)) {
            return std::nullopt;
        }
        if (!file.seek(std::min(next, file.size()))) {
            return std::nullopt;
        }
    }
    if (format->channels == 0 || format->rate == 0 || format->blockAlign == 0) {
        return std::nullopt;
    }
    return WaveLayout{*format, *dataBytes};
}

// libsndfile reads through the QIODevice, so Qt resources play like files.
sf_count_t ioLength(void* user) {
    return static_cast<QIODevice*>(user)->size();
}

sf_count_t ioSeek(sf_count_t offset, int whence, void* user) {
    auto* device = static_cast<QIODevice*>(user);
    qint64 target = offset;
    if (whence == SEEK_CUR) {
        target += device->pos();
    } else if (whence == SEEK_END) {
        target += device->size();
    }
    if (target < 0 || !device->seek(target)) {
        return -1;
    }
    return device->pos();
}

sf_count_t ioRead(void* buffer, sf_count_t count, void* user) {
    const qint64 got = static_cast<QIODevice*>(user)->read(static_cast<char*>(buffer), count);
    return got < 0 ? 0 : got;
}

sf_count_t ioWrite(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t ioTell(void* user) {
    return static_cast<QIODevice*>(user)->pos();
}

// Bytes per frame when every frame takes the same bytes; 0 for block codecs
// such as ADPCM.
int bytesPerFrame(int format, int channels) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
            return channels;
        case SF_FORMAT_PCM_16:
            return 2 * channels;
        case SF_FORMAT_PCM_24:
            return 3 * channels;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
            return 4 * channels;
        case SF_FORMAT_DOUBLE:
            return 8 * channels;
        default:
            return 0;
    }
}

// More channels than this is no sound for a phone to play.
constexpr int kMaxChannels = 8;

class WaveSource final : public SoundSource {
public:
    ~WaveSource() override {
        if (sound_ != nullptr) {
            sf_close(sound_);
        }
    }

    bool open(const QString& path, WaveLength length) {
        file_.setFileName(path);
        if (path.isEmpty() || !file_.open(QIODevice::ReadOnly)) {
            return false;
        }
        const std::optional<WaveLayout> layout = readLayout(file_);
        if (!layout || !file_.seek(0)) {
            return false;
        }
        io_ = {ioLength, ioSeek, ioRead, ioWrite, ioTell};
        SF_INFO info{};
        sound_ = sf_open_virtual(&io_, SFM_READ, &info, &file_);
        if (sound_ == nullptr || (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV ||
            info.channels != layout->format.channels || info.channels > kMaxChannels ||
            info.samplerate != static_cast<int>(layout->format.rate) || info.frames <= 0) {
            return false;
        }
        format_ = {info.samplerate, info.channels};
        framesLeft_ = length == WaveLength::Whole ? info.frames : playableFrames(*layout, info);
        return framesLeft_ > 0;
    }

    AudioFormat format() const override { return format_; }

    size_t read(std::span<int16_t> out) override {
        const auto channels = static_cast<size_t>(format_.channels);
        const auto wanted =
            std::min<sf_count_t>(static_cast<sf_count_t>(out.size() / channels), framesLeft_);
        if (wanted <= 0) {
            return 0;
        }
        const sf_count_t got = sf_readf_short(sound_, out.data(), wanted);
        if (got <= 0) {
            framesLeft_ = 0;
            return 0;
        }
        framesLeft_ -= got;
        return static_cast<size_t>(got);
    }

private:
    // One buffer of block-align × rate × channels × 6 bytes, cut to whole
    // blocks; a longer sound stops there.
    static sf_count_t playableFrames(const WaveLayout& layout, const SF_INFO& info) {
        const WaveFormat& format = layout.format;
        uint64_t buffer = uint64_t{format.blockAlign} * format.rate * format.channels * 6;
        buffer -= buffer % format.blockAlign;
        const auto frames = static_cast<uint64_t>(info.frames);
        const int frameBytes = bytesPerFrame(info.format, info.channels);
        if (frameBytes == format.blockAlign) {
            return static_cast<sf_count_t>(std::min(frames, buffer / format.blockAlign));
        }
        // Block codecs: the same share of the frames as of the bytes.
        if (layout.dataBytes == 0 || buffer >= layout.dataBytes) {
            return info.frames;
        }
        return static_cast<sf_count_t>(static_cast<double>(frames) * static_cast<double>(buffer) /
                                       static_cast<double>(layout.dataBytes));
    }

    QFile file_;
    SF_VIRTUAL_IO io_{};
    SNDFILE* sound_ = nullptr;
    AudioFormat format_;
    sf_count_t framesLeft_ = 0;
};

}  // namespace

std::unique_ptr<SoundSource> OpenWaveFile(const QString& path, WaveLength length) {
    auto source = std::make_unique<WaveSource>();
    if (!source->open(path, length)) {
        return nullptr;
    }
    return source;
}

}  // namespace pelora::sound
