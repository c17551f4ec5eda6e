// Frame layout of iLBC (RFC 3951 section 3.8). Each parameter's bits are
// split into three classes of decreasing importance; the payload holds every
// parameter's class-1 bits, then the class-2 bits, then the class-3 bits, most
// significant first, and one final bit that is 0 in a good frame.
#include <cstring>

#include "media/ilbc/ilbc_common.h"

namespace tavox::media::ilbc {
namespace {

using ClassBits = std::array<int, 3>;

// Each mode's allocation fills its byte count exactly. For 20 ms the parameters take 303 bits,
// including 57 three-bit state values, and the final flag makes 304 bits, which is 38 bytes. For
// 30 ms the total is 399 + 1 = 400 bits, which is 50 bytes.
constexpr ModeConfig kConfig20{Mode::k20ms, 160, 4, 2, 1, 38, 57};
constexpr ModeConfig kConfig30{Mode::k30ms, 240, 6, 4, 2, 50, 58};

// Bits per class of each parameter, in the order they are sent.
struct Allocation {
    ClassBits lsf[kLsfSplits * kMaxLsfSets];
    ClassBits startBlock;
    ClassBits stateFirst;
    ClassBits scale;
    ClassBits state;
    ClassBits extraIndex[kStages];
    ClassBits extraGain[kStages];
    ClassBits cbIndex[kMaxCodedSubBlocks][kStages];
    ClassBits cbGain[kMaxCodedSubBlocks][kStages];
};

// Each triple splits one parameter's bits into classes 1, 2 and 3, and their sum is the
// parameter's width. For example, {0, 1, 2} sends a 3-bit value as one class-2 bit and two class-3
// bits. Triples left at zero send no bits.
constexpr Allocation kAllocation20{
    {{6, 0, 0}, {7, 0, 0}, {7, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    {2, 0, 0},
    {1, 0, 0},
    {6, 0, 0},
    {0, 1, 2},
    {{6, 0, 1}, {0, 0, 7}, {0, 0, 7}},
    {{2, 0, 3}, {1, 1, 2}, {0, 0, 3}},
    {{{7, 0, 1}, {0, 0, 7}, {0, 0, 7}}, {{0, 0, 8}, {0, 0, 8}, {0, 0, 8}}},
    {{{1, 2, 2}, {1, 1, 2}, {0, 0, 3}}, {{1, 1, 3}, {0, 2, 2}, {0, 0, 3}}},
};

constexpr Allocation kAllocation30{
    {{6, 0, 0}, {7, 0, 0}, {7, 0, 0}, {6, 0, 0}, {7, 0, 0}, {7, 0, 0}},
    {3, 0, 0},
    {1, 0, 0},
    {6, 0, 0},
    {0, 1, 2},
    {{4, 2, 1}, {0, 0, 7}, {0, 0, 7}},
    {{1, 1, 3}, {1, 1, 2}, {0, 0, 3}},
    {{{6, 1, 1}, {0, 0, 7}, {0, 0, 7}},
     {{0, 7, 1}, {0, 0, 8}, {0, 0, 8}},
     {{0, 7, 1}, {0, 0, 8}, {0, 0, 8}},
     {{0, 7, 1}, {0, 0, 8}, {0, 0, 8}}},
    {{{1, 2, 2}, {1, 2, 1}, {0, 0, 3}},
     {{0, 2, 3}, {0, 2, 2}, {0, 0, 3}},
     {{0, 1, 4}, {0, 1, 3}, {0, 0, 3}},
     {{0, 1, 4}, {0, 1, 3}, {0, 0, 3}}},
};

// Calls visit(value, bits) for every parameter in the order of the payload.
template <typename Params, typename Visit>
void forEachField(const ModeConfig& config, Params& p, Visit&& visit) {
    // Reader and writer both walk this one list, so the payload order is defined here alone, and
    // the two directions stay in step only while both use it.
    const Allocation& a = config.mode == Mode::k20ms ? kAllocation20 : kAllocation30;
    for (int k = 0; k < kLsfSplits * config.lsfSets; ++k) {
        visit(p.lsf[k], a.lsf[k]);
    }
    visit(p.startBlock, a.startBlock);
    visit(p.stateFirst, a.stateFirst);
    visit(p.scaleIndex, a.scale);
    for (int k = 0; k < config.shortState; ++k) {
        visit(p.state[k], a.state);
    }
    for (int k = 0; k < kStages; ++k) {
        visit(p.extraIndex[k], a.extraIndex[k]);
    }
    for (int k = 0; k < kStages; ++k) {
        visit(p.extraGain[k], a.extraGain[k]);
    }
    for (int s = 0; s < config.codedSubBlocks; ++s) {
        for (int k = 0; k < kStages; ++k) {
            visit(p.cbIndex[s][k], a.cbIndex[s][k]);
        }
    }
    for (int s = 0; s < config.codedSubBlocks; ++s) {
        for (int k = 0; k < kStages; ++k) {
            visit(p.cbGain[s][k], a.cbGain[s][k]);
        }
    }
}

class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    int read(int count) {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const size_t byte = position_ / 8;
            // Bits past the end of the payload read as 0.
            const int bit = byte < bytes_.size() ? (bytes_[byte] >> (7 - position_ % 8)) & 1 : 0;
            value = (value << 1) | bit;
            ++position_;
        }
        return value;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
};

class BitWriter {
public:
    // The buffer is zeroed first because write() only sets one bits.
    BitWriter(uint8_t* out, int size) : out_(out) { std::memset(out, 0, size); }
    void write(int value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if ((value >> i) & 1) {
                out_[position_ / 8] |= static_cast<uint8_t>(0x80 >> (position_ % 8));
            }
            ++position_;
        }
    }

private:
    uint8_t* out_;
    size_t position_ = 0;
};

// Stage 2 and 3 codebook indices sent in 7 bits cover these two ranges of
// the 256 vectors (the search never visits the others).
constexpr int kSentLowEnd = 44;      // below: the first vectors, sent as is
constexpr int kSentMiddleEnd = 108;  // [44,108) stands for [108,172)
constexpr int kSentEnd = 128;        // [108,128) stands for [236,256)
constexpr int kMiddleShift = 64;
constexpr int kHighShift = 128;

}  // namespace

// Any mode other than 20 ms gets the 30 ms configuration.
const ModeConfig& modeConfig(Mode mode) {
    return mode == Mode::k20ms ? kConfig20 : kConfig30;
}

bool unpackFrame(const ModeConfig& config, std::span<const uint8_t> payload, FrameParams& params) {
    if (payload.size() != static_cast<size_t>(config.bytes)) {
        return false;
    }
    // Fields are reset because each class pass shifts the bits of the earlier passes left and
    // appends to them, so leftover values would corrupt the result.
    params = FrameParams{};
    BitReader reader(payload);
    for (int bitClass = 0; bitClass < 3; ++bitClass) {
        forEachField(config, params, [&](int& value, const ClassBits& bits) {
            // Example for {0, 1, 2}: pass 1 reads nothing, pass 2 sets value to the bit b it
            // reads, and pass 3 makes value b << 2 | the two bits it reads.
            value = (value << bits[bitClass]) | reader.read(bits[bitClass]);
        });
    }
    params.emptyFlag = reader.read(1);
    return true;
}

void packFrame(const ModeConfig& config, const FrameParams& params, uint8_t* out) {
    BitWriter writer(out, config.bytes);
    for (int bitClass = 0; bitClass < 3; ++bitClass) {
        forEachField(config, params, [&](const int& value, const ClassBits& bits) {
            int below = 0;  // bits of the less important classes
            for (int later = bitClass + 1; later < 3; ++later) {
                below += bits[later];
            }
            // For class c, the bits of the later classes sit at the low end and are shifted off.
            // For example, value 5 with {0, 1, 2} writes (5 >> 2) & 1 = 1 in pass 2 and 5 & 3 = 1
            // as two bits in pass 3, and the reader joins these back into 5.
            writer.write((value >> below) & ((1 << bits[bitClass]) - 1), bits[bitClass]);
        });
    }
    // Written after all three classes, at the position where unpackFrame reads it.
    writer.write(params.emptyFlag, 1);
}

// Example: sent 50 becomes 114, sent 120 becomes 248, and sent 30 stays 30.
int expandCbIndex(int sent) {
    if (sent >= kSentLowEnd && sent < kSentMiddleEnd) {
        return sent + kMiddleShift;
    }
    if (sent >= kSentMiddleEnd && sent < kSentEnd) {
        return sent + kHighShift;
    }
    return sent;
}

// Works as the inverse of expandCbIndex over the searched ranges: 114 becomes 50 and 248 becomes
// 120.
int compressCbIndex(int searched) {
    if (searched >= kSentMiddleEnd && searched < kSentMiddleEnd + kMiddleShift) {
        return searched - kMiddleShift;
    }
    if (searched >= kSentMiddleEnd + kHighShift) {
        return searched - kHighShift;
    }
    return searched;
}

}  // namespace tavox::media::ilbc
