#include "media/speex_codec.h"

#include <speex/speex.h>

#include <algorithm>
#include <array>
#include <type_traits>

#include "protocol/constants.h"

namespace tavox::media {
namespace {

static_assert(std::is_same_v<spx_int16_t, int16_t>, "libspeex must work on 16-bit samples");

// A frame starts with a wideband flag and a 4-bit mode; fewer bits than that
// left in a payload can only be padding.
constexpr int kFrameHeaderBits = 5;

struct SpeexBitsHolder {
    SpeexBitsHolder() { speex_bits_init(&bits); }
    ~SpeexBitsHolder() { speex_bits_destroy(&bits); }
    SpeexBitsHolder(const SpeexBitsHolder&) = delete;
    SpeexBitsHolder& operator=(const SpeexBitsHolder&) = delete;
    SpeexBits bits;
};

class SpeexCodec final : public Codec {
public:
    SpeexCodec()
        : encoder_(speex_encoder_init(&speex_nb_mode)),
          decoder_(speex_decoder_init(&speex_nb_mode)) {
        if (!valid()) {
            return;
        }
        // Quality 8 (7 is the same) selects the 15 kbit/s narrowband mode,
        // 38 bytes a frame: at 11 kbit/s the artifacts come through on a
        // headset, above 15 kbit/s the gain is hard to hear, and 15 is still
        // under a quarter of G.711's 64 kbit/s on a thin uplink.
        int quality = kSpeexQuality;
        speex_encoder_ctl(encoder_, SPEEX_SET_QUALITY, &quality);
        int enhance = 1;
        speex_decoder_ctl(decoder_, SPEEX_SET_ENH, &enhance);
    }

    ~SpeexCodec() override {
        if (encoder_ != nullptr) {
            speex_encoder_destroy(encoder_);
        }
        if (decoder_ != nullptr) {
            speex_decoder_destroy(decoder_);
        }
    }

    SpeexCodec(const SpeexCodec&) = delete;
    SpeexCodec& operator=(const SpeexCodec&) = delete;

    bool valid() const {
        if (encoder_ == nullptr || decoder_ == nullptr) {
            return false;
        }
        int frameSize = 0;
        speex_decoder_ctl(decoder_, SPEEX_GET_FRAME_SIZE, &frameSize);
        return frameSize == static_cast<int>(kFrameSamples);
    }

    uint32_t format() const override { return iax::format::kSpeex; }

    void encode(std::span<const int16_t, kFrameSamples> pcm, std::vector<uint8_t>& out) override {
        // libspeex takes a non-const buffer even though it only reads it.
        std::array<spx_int16_t, kFrameSamples> samples;
        std::copy(pcm.begin(), pcm.end(), samples.begin());
        speex_bits_reset(&encodeBits_.bits);
        speex_encode_int(encoder_, samples.data(), &encodeBits_.bits);
        const int bytes = speex_bits_nbytes(&encodeBits_.bits);
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(bytes));
        speex_bits_write(&encodeBits_.bits, reinterpret_cast<char*>(out.data() + at), bytes);
    }

    bool decode(std::span<const uint8_t> payload, std::vector<int16_t>& out) override {
        // IAX packets are far below this; the bound keeps the int cast safe.
        if (payload.empty() || payload.size() > 65536) {
            return false;
        }
        SpeexBits* bits = &decodeBits_.bits;
        speex_bits_read_from(bits, reinterpret_cast<const char*>(payload.data()),
                             static_cast<int>(payload.size()));
        const size_t at = out.size();
        size_t frames = 0;
        while (speex_bits_remaining(bits) >= kFrameHeaderBits) {
            out.resize(at + (frames + 1) * kFrameSamples);
            const int result =
                speex_decode_int(decoder_, bits, out.data() + at + frames * kFrameSamples);
            if (result == -1) {
                break;  // terminator: the rest is padding
            }
            // A negative remainder means the frame ran past the payload's end.
            // out is restored; the decoder state has moved on, as after a
            // lost packet.
            if (result != 0 || speex_bits_remaining(bits) < 0) {
                out.resize(at);
                return false;
            }
            ++frames;
            skipBytePadding(bits);
        }
        out.resize(at + frames * kFrameSamples);
        return frames > 0;
    }

    void conceal(std::vector<int16_t>& out) override {
        const size_t at = out.size();
        out.resize(at + kFrameSamples);
        speex_decode_int(decoder_, nullptr, out.data() + at);
    }

private:
    // Several frames in one packet normally follow each other bit by bit, but
    // a sender that glues whole single-frame payloads together (as our
    // encode() output would be) leaves each frame padded to a byte with a
    // terminator, 0 then ones. Once the padding is 3 bits or more, a real
    // frame could only start that way with an in-band signalling or terminator
    // mode, unused over IAX; shorter padding is ambiguous and left alone.
    static void skipBytePadding(SpeexBits* bits) {
        const int remaining = speex_bits_remaining(bits);
        const int padding = remaining % 8;
        if (padding < 3 || remaining - padding < kFrameHeaderBits) {
            return;
        }
        const unsigned terminator = (1u << (padding - 1)) - 1;
        if (speex_bits_peek_unsigned(bits, padding) == terminator) {
            speex_bits_advance(bits, padding);
        }
    }

    void* encoder_;
    void* decoder_;
    SpeexBitsHolder encodeBits_;
    SpeexBitsHolder decodeBits_;
};

}  // namespace

std::unique_ptr<Codec> makeSpeexCodec() {
    auto codec = std::make_unique<SpeexCodec>();
    if (!codec->valid()) {
        return nullptr;
    }
    return codec;
}

}  // namespace tavox::media
