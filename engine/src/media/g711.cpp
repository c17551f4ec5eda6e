#include "media/g711.h"

#include <algorithm>
#include <array>

#include "protocol/constants.h"

namespace tavox::media {
namespace {

// Both laws find their segment from the position of the top bit of an 8-bit
// value; a 256-entry table replaces the search.
constexpr std::array<uint8_t, 256> kTopBit = [] {
    std::array<uint8_t, 256> table{};
    for (int i = 2; i < 256; ++i) {
        table[i] = static_cast<uint8_t>(table[i / 2] + 1);
    }
    return table;
}();

// u-law works on magnitudes offset by a bias so that every segment starts at a
// power of two; the clip keeps the biased value within 15 bits.
constexpr int kUlawBias = 0x84;
constexpr int kUlawClip = 32635;

constexpr int16_t ulawValue(uint8_t code) {
    const int inverted = static_cast<uint8_t>(~code);
    const int exponent = (inverted >> 4) & 0x07;
    const int mantissa = inverted & 0x0F;
    // The middle of the interval the code stands for.
    const int magnitude = (((mantissa << 3) + kUlawBias) << exponent) - kUlawBias;
    return static_cast<int16_t>((inverted & 0x80) != 0 ? -magnitude : magnitude);
}

constexpr int16_t alawValue(uint8_t code) {
    const int plain = code ^ 0x55;
    const int segment = (plain >> 4) & 0x07;
    const int mantissa = plain & 0x0F;
    const int magnitude =
        segment == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (segment - 1);
    return static_cast<int16_t>((plain & 0x80) != 0 ? magnitude : -magnitude);
}

template <int16_t (*value)(uint8_t)>
constexpr std::array<int16_t, 256> decodeTable() {
    std::array<int16_t, 256> table{};
    for (int code = 0; code < 256; ++code) {
        table[code] = value(static_cast<uint8_t>(code));
    }
    return table;
}

constexpr std::array<int16_t, 256> kUlawToLinear = decodeTable<ulawValue>();
constexpr std::array<int16_t, 256> kAlawToLinear = decodeTable<alawValue>();

// One byte per sample both ways, so a G.711 frame is a straight map.
template <uint32_t kFormat, uint8_t (*toCode)(int16_t), int16_t (*toLinear)(uint8_t)>
class G711Codec final : public Codec {
public:
    uint32_t format() const override { return kFormat; }

    void encode(std::span<const int16_t, kFrameSamples> pcm, std::vector<uint8_t>& out) override {
        const size_t at = out.size();
        out.resize(at + pcm.size());
        std::transform(pcm.begin(), pcm.end(), out.begin() + static_cast<ptrdiff_t>(at), toCode);
    }

    bool decode(std::span<const uint8_t> payload, std::vector<int16_t>& out) override {
        if (payload.empty()) {
            return false;
        }
        const size_t at = out.size();
        out.resize(at + payload.size());
        std::transform(payload.begin(), payload.end(), out.begin() + static_cast<ptrdiff_t>(at),
                       toLinear);
        return true;
    }
};

}  // namespace

uint8_t linearToUlaw(int16_t sample) {
    const bool negative = sample < 0;
    const int magnitude = std::min(negative ? -int{sample} : int{sample}, kUlawClip) + kUlawBias;
    const int exponent = kTopBit[magnitude >> 7];
    const int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
    return static_cast<uint8_t>(~((negative ? 0x80 : 0x00) | (exponent << 4) | mantissa));
}

int16_t ulawToLinear(uint8_t code) {
    return kUlawToLinear[code];
}

uint8_t linearToAlaw(int16_t sample) {
    // a-law takes magnitudes in one's complement, so -1 shares the code
    // interval of 0 and -32768 needs no clipping.
    const bool negative = sample < 0;
    const int magnitude = negative ? ~int{sample} : int{sample};
    const int segment = kTopBit[magnitude >> 7];
    const int mantissa = (magnitude >> (segment == 0 ? 4 : segment + 3)) & 0x0F;
    return static_cast<uint8_t>(((segment << 4) | mantissa) ^ (negative ? 0x55 : 0xD5));
}

int16_t alawToLinear(uint8_t code) {
    return kAlawToLinear[code];
}

std::unique_ptr<Codec> makeUlawCodec() {
    return std::make_unique<G711Codec<iax::format::kUlaw, linearToUlaw, ulawToLinear>>();
}

std::unique_ptr<Codec> makeAlawCodec() {
    return std::make_unique<G711Codec<iax::format::kAlaw, linearToAlaw, alawToLinear>>();
}

}  // namespace tavox::media
