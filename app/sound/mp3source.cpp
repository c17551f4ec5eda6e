// MP3 files through libmpg123, always as 16-bit samples.
#include <mpg123.h>

#include <QFile>
#include <cstdio>
#include <mutex>

#include "sound/soundsource.h"

namespace pelora::sound {

namespace {

// libmpg123 reads through the QFile, so Qt resources play like files.
mpg123_ssize_t ioRead(void* user, void* buffer, size_t count) {
    const qint64 got =
        static_cast<QFile*>(user)->read(static_cast<char*>(buffer), static_cast<qint64>(count));
    return got < 0 ? -1 : static_cast<mpg123_ssize_t>(got);
}

off_t ioSeek(void* user, off_t offset, int whence) {
    auto* file = static_cast<QFile*>(user);
    qint64 target = offset;
    if (whence == SEEK_CUR) {
        target += file->pos();
    } else if (whence == SEEK_END) {
        target += file->size();
    }
    if (target < 0 || !file->seek(target)) {
        return -1;
    }
    return static_cast<off_t>(file->pos());
}

class Mp3Source final : public SoundSource {
public:
    ~Mp3Source() override {
        if (handle_ != nullptr) {
            mpg123_close(handle_);
            mpg123_delete(handle_);
        }
    }

    bool open(const QString& path) {
        // mpg123_init is a no-op in current releases but older ones need it
        // once before anything else.
        static std::once_flag once;
        std::call_once(once, [] { mpg123_init(); });
        int error = MPG123_OK;
        handle_ = mpg123_new(nullptr, &error);
        if (handle_ == nullptr) {
            return false;
        }
        mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        // Whatever the stream's rate and channels, samples come as 16 bits.
        mpg123_format_none(handle_);
        const long* rates = nullptr;
        size_t rateCount = 0;
        mpg123_rates(&rates, &rateCount);
        for (size_t i = 0; i < rateCount; ++i) {
            mpg123_format(handle_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        }
        file_.setFileName(path);
        if (path.isEmpty() || !file_.open(QIODevice::ReadOnly) ||
            mpg123_replace_reader_handle(handle_, ioRead, ioSeek, nullptr) != MPG123_OK ||
            mpg123_open_handle(handle_, &file_) != MPG123_OK) {
            return false;
        }
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        if (mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 ||
            channels <= 0 || encoding != MPG123_ENC_SIGNED_16) {
            return false;
        }
        format_ = {static_cast<int>(rate), channels};
        return true;
    }

    AudioFormat format() const override { return format_; }

    size_t read(std::span<int16_t> out) override {
        const auto frameBytes = static_cast<size_t>(format_.channels) * sizeof(int16_t);
        const size_t wanted = out.size() / static_cast<size_t>(format_.channels) * frameBytes;
        size_t filled = 0;
        while (!ended_ && filled < wanted) {
            size_t done = 0;
            const int result =
                mpg123_read(handle_, reinterpret_cast<unsigned char*>(out.data()) + filled,
                            wanted - filled, &done);
            filled += done;
            // A change of format halfway is a different sound; it ends here,
            // as do errors and the end of the file.
            if (result != MPG123_OK || done == 0) {
                ended_ = true;
            }
        }
        return filled / frameBytes;
    }

private:
    QFile file_;
    mpg123_handle* handle_ = nullptr;
    AudioFormat format_;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<SoundSource> OpenMp3File(const QString& path) {
    auto source = std::make_unique<Mp3Source>();
    if (!source->open(path)) {
        return nullptr;
    }
    return source;
}

}  // namespace pelora::sound
