/*
 * Wraps libgsm as a Codec. One GsmCodec keeps separate encoder and decoder states, so the
 * histories of the two directions never mix. Encoding turns each 160-sample frame into one 33-byte
 * GSM frame, and decoding accepts payloads made of whole frames. The factory hands out a codec
 * only when both states were allocated.
 */
#include "media/gsm_codec.h"

#include <gsm.h>

#include <algorithm>
#include <array>
#include <type_traits>

#include "protocol/constants.h"

namespace tavox::media {
namespace {

// The sample buffers below are filled from int16_t data, so the library's sample type must match.
static_assert(std::is_same_v<gsm_signal, int16_t>, "libgsm must work on 16-bit samples");

constexpr size_t kGsmFrameBytes = sizeof(gsm_frame);
static_assert(kGsmFrameBytes == 33);

// Every frame starts with this 4-bit signature.
constexpr uint8_t kGsmMagic = 0xD;

struct GsmDeleter {
    void operator()(gsm state) const { gsm_destroy(state); }
};
using GsmState = std::unique_ptr<gsm_state, GsmDeleter>;

class GsmCodec final : public Codec {
public:
    bool valid() const { return encoder_ && decoder_; }

    uint32_t format() const override { return iax::format::kGsm; }

    void encode(std::span<const int16_t, kFrameSamples> pcm, std::vector<uint8_t>& out) override {
        // libgsm takes non-const buffers even where it only reads them.
        std::array<gsm_signal, kFrameSamples> samples;
        std::copy(pcm.begin(), pcm.end(), samples.begin());
        const size_t at = out.size();
        out.resize(at + kGsmFrameBytes);
        gsm_encode(encoder_.get(), samples.data(), out.data() + at);
    }

    bool decode(std::span<const uint8_t> payload, std::vector<int16_t>& out) override {
        // Example: 66 bytes decode as two frames into 320 samples, while 40 bytes leave a
        // remainder of 7 and are refused.
        if (payload.empty() || payload.size() % kGsmFrameBytes != 0) {
            return false;
        }
        // Checked up front so that a rejected payload leaves the decoder
        // state as it was, not half-advanced.
        for (size_t i = 0; i < payload.size(); i += kGsmFrameBytes) {
            // The top four bits of the first byte of each 33-byte frame must carry the signature.
            if (payload[i] >> 4 != kGsmMagic) {
                return false;
            }
        }
        const size_t frames = payload.size() / kGsmFrameBytes;
        const size_t at = out.size();
        out.resize(at + frames * kFrameSamples);
        for (size_t i = 0; i < frames; ++i) {
            // Each frame is copied out because gsm_decode takes a non-const gsm_frame.
            gsm_frame frame;
            std::copy_n(payload.begin() + static_cast<ptrdiff_t>(i * kGsmFrameBytes),
                        kGsmFrameBytes, frame);
            gsm_decode(decoder_.get(), frame, out.data() + at + i * kFrameSamples);
        }
        return true;
    }

private:
    GsmState encoder_{gsm_create()};
    GsmState decoder_{gsm_create()};
};

}  // namespace

std::unique_ptr<Codec> makeGsmCodec() {
    auto codec = std::make_unique<GsmCodec>();
    if (!codec->valid()) {
        return nullptr;
    }
    return codec;
}

}  // namespace tavox::media
