/*
 * Turns datagrams into FullFrame or MiniFrame values and back, in big-endian byte order. The top
 * bit of the first 16-bit word tells a full frame from a mini frame, and a word of zero marks a
 * meta frame, which is rejected. A full frame's 32-bit subclass travels as one byte through
 * compressSubclass and uncompressSubclass. A parsed full frame copies its payload, but a mini
 * frame's payload is a view into the datagram, which must outlive it. Each encoder has a form that
 * returns new bytes and a form that refills a caller's buffer.
 */
#include "frame.h"

#include <array>
#include <bit>

namespace tavox::iax {

namespace {

// In the first word it marks a full frame; in a full frame's second word it marks a
// retransmission.
constexpr uint16_t kFullBit = 0x8000;
constexpr uint8_t kCompressedBit = 0x80;

// Big-endian; callers check the length first.
uint16_t read16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

uint32_t read32(std::span<const uint8_t> b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
           uint32_t{b[at + 3]};
}

void put16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void put32(Bytes& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v >> 16));
    put16(out, static_cast<uint16_t>(v));
}

}  // namespace

// For example, 0x20 stays 0x20; 0x100 is a single bit at position 8, so it becomes 0x88; 0x80
// becomes 0x87. 0xFF is kept as is, and any other value of 0x80 or more has no encoding.
std::optional<uint8_t> compressSubclass(uint32_t subclass) {
    if (subclass < kCompressedBit) {
        return static_cast<uint8_t>(subclass);
    }
    if (subclass == 0xFF) {
        return uint8_t{0xFF};
    }
    if (std::has_single_bit(subclass)) {
        return static_cast<uint8_t>(kCompressedBit | std::countr_zero(subclass));
    }
    return std::nullopt;
}

std::optional<uint32_t> uncompressSubclass(uint8_t byte) {
    if ((byte & kCompressedBit) == 0) {
        return byte;
    }
    // Checked before the shift, since 0xFF & 0x7F would otherwise ask for a shift of 127.
    if (byte == 0xFF) {
        return uint32_t{0xFF};
    }
    const int shift = byte & 0x7F;
    // A shift of 32 or more would overflow uint32_t: 0xA0 gives 32 and is refused.
    if (shift > 31) {
        return std::nullopt;
    }
    return uint32_t{1} << shift;
}

// Needs only the first 4 bytes, so it works on a datagram whose rest is still encrypted.
std::optional<CallNumbers> peekCallNumbers(std::span<const uint8_t> d) {
    if (d.size() < kMiniHeaderSize) {
        return std::nullopt;
    }
    const uint16_t first = read16(d, 0);
    if ((first & kFullBit) == 0) {
        if (first == 0) {
            return std::nullopt;
        }
        return CallNumbers{false, first, 0};
    }
    return CallNumbers{true, static_cast<uint16_t>(first & kMaxCallNumber),
                       static_cast<uint16_t>(read16(d, 2) & kMaxCallNumber)};
}

std::optional<Frame> parseFrame(std::span<const uint8_t> d) {
    if (d.size() < kMiniHeaderSize) {
        return std::nullopt;
    }
    const uint16_t first = read16(d, 0);
    if ((first & kFullBit) == 0) {
        if (first == 0) {
            return std::nullopt;  // meta frame
        }
        MiniFrame mini;
        mini.sourceCall = first;
        mini.timestamp = read16(d, 2);
        mini.payload = d.subspan(kMiniHeaderSize);
        return mini;
    }
    // A mini frame needs 4 bytes, a full frame the whole 12-byte header.
    if (d.size() < kFullHeaderSize) {
        return std::nullopt;
    }
    // Byte 11 is the subclass; a byte that decodes to no value makes the whole frame invalid.
    const std::optional<uint32_t> subclass = uncompressSubclass(d[11]);
    if (!subclass) {
        return std::nullopt;
    }
    FullFrame full;
    full.sourceCall = first & kMaxCallNumber;
    const uint16_t second = read16(d, 2);
    full.retransmitted = (second & kFullBit) != 0;
    full.destCall = second & kMaxCallNumber;
    full.timestamp = read32(d, 4);
    full.oseq = d[8];
    full.iseq = d[9];
    full.type = d[10];
    full.subclass = *subclass;
    full.payload.assign(d.begin() + kFullHeaderSize, d.end());
    return full;
}

Bytes encodeFullFrame(const FullFrame& f) {
    Bytes out;
    out.reserve(kFullHeaderSize + f.payload.size());
    encodeFullFrame(f, out);
    return out;
}

void encodeFullFrame(const FullFrame& f, Bytes& out) {
    out.clear();
    put16(out, kFullBit | (f.sourceCall & kMaxCallNumber));
    put16(out,
          static_cast<uint16_t>((f.retransmitted ? kFullBit : 0) | (f.destCall & kMaxCallNumber)));
    put32(out, f.timestamp);
    out.push_back(f.oseq);
    out.push_back(f.iseq);
    out.push_back(f.type);
    // A subclass with no one-byte encoding is written as 0.
    out.push_back(compressSubclass(f.subclass).value_or(0));
    out.insert(out.end(), f.payload.begin(), f.payload.end());
}

Bytes encodeMiniFrame(const MiniFrame& f) {
    Bytes out;
    out.reserve(kMiniHeaderSize + f.payload.size());
    encodeMiniFrame(f, out);
    return out;
}

// assign keeps out's capacity, so a reused buffer needs no new allocation once it is large enough.
void encodeMiniFrame(const MiniFrame& f, Bytes& out) {
    // The header in one piece: a mini frame goes out every 20 ms per call.
    const auto source = static_cast<uint16_t>(f.sourceCall & kMaxCallNumber);
    const std::array<uint8_t, kMiniHeaderSize> header = {
        static_cast<uint8_t>(source >> 8), static_cast<uint8_t>(source),
        static_cast<uint8_t>(f.timestamp >> 8), static_cast<uint8_t>(f.timestamp)};
    out.assign(header.begin(), header.end());
    out.insert(out.end(), f.payload.begin(), f.payload.end());
}

}  // namespace tavox::iax
