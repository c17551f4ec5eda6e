#include "media/ilbc_codec.h"

#include "media/ilbc/ilbc.h"
#include "protocol/constants.h"

namespace tavox::media {
namespace {

class IlbcCodec final : public Codec {
public:
    explicit IlbcCodec(ilbc::Mode mode)
        : encoder_(mode),
          decoder_(mode),
          samples_(ilbc::frameSamples(mode)),
          bytes_(ilbc::frameBytes(mode)) {}

    uint32_t format() const override { return iax::format::kIlbc; }

    void encode(std::span<const int16_t, kFrameSamples> pcm, std::vector<uint8_t>& out) override {
        pending_.insert(pending_.end(), pcm.begin(), pcm.end());
        size_t used = 0;
        while (pending_.size() - used >= samples_) {
            const std::vector<uint8_t> frame =
                encoder_.encode(std::span<const int16_t>(pending_.data() + used, samples_));
            out.insert(out.end(), frame.begin(), frame.end());
            used += samples_;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(used));
    }

    // A frame of the right size whose bits are invalid is concealed, as the
    // decoder would conceal a lost one; only a payload that is not whole
    // frames is refused.
    bool decode(std::span<const uint8_t> payload, std::vector<int16_t>& out) override {
        if (payload.empty() || payload.size() % bytes_ != 0) {
            return false;
        }
        for (size_t at = 0; at < payload.size(); at += bytes_) {
            std::optional<std::vector<int16_t>> frame =
                decoder_.decode(payload.subspan(at, bytes_));
            const std::vector<int16_t> samples = frame ? std::move(*frame) : decoder_.conceal();
            out.insert(out.end(), samples.begin(), samples.end());
        }
        return true;
    }

    void conceal(std::vector<int16_t>& out) override {
        const std::vector<int16_t> samples = decoder_.conceal();
        out.insert(out.end(), samples.begin(), samples.end());
    }

private:
    ilbc::Encoder encoder_;
    ilbc::Decoder decoder_;
    size_t samples_;
    size_t bytes_;
    std::vector<int16_t> pending_;
};

}  // namespace

std::unique_ptr<Codec> makeIlbcCodec(ilbc::Mode mode) {
    return std::make_unique<IlbcCodec>(mode);
}

}  // namespace tavox::media
