// IAX2 frames on the wire: full frames (reliable, with sequence numbers) and
// mini frames (voice with a 16-bit timestamp). Pure encoding and decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace tavox::iax {

using Bytes = std::vector<uint8_t>;

struct FullFrame {
    uint16_t sourceCall = 0;
    uint16_t destCall = 0;
    bool retransmitted = false;
    uint32_t timestamp = 0;
    uint8_t oseq = 0;
    uint8_t iseq = 0;
    uint8_t type = 0;
    uint32_t subclass = 0;  // uncompressed; 0xFF for the "stop sounds" control
    Bytes payload;          // information elements, or media
};

struct MiniFrame {
    uint16_t sourceCall = 0;
    uint16_t timestamp = 0;
    // A view, not a copy: of the datagram parsed, or of the voice to send.
    // Voice arrives 50 times a second on every call.
    std::span<const uint8_t> payload;
};

using Frame = std::variant<FullFrame, MiniFrame>;

constexpr size_t kFullHeaderSize = 12;
constexpr size_t kMiniHeaderSize = 4;
constexpr uint16_t kMaxCallNumber = 0x7FFF;

// Decodes one datagram; a mini frame's payload points into it. Nullopt for anything that is not a
// well-formed full or mini frame (meta frames included: this engine does not trunk).
std::optional<Frame> parseFrame(std::span<const uint8_t> datagram);

// The call numbers at the front of a datagram, which stay readable when the
// rest is encrypted. destCall is 0 for a mini frame. Nullopt when too short
// or a meta frame.
struct CallNumbers {
    bool full = false;
    uint16_t sourceCall = 0;
    uint16_t destCall = 0;
};
std::optional<CallNumbers> peekCallNumbers(std::span<const uint8_t> datagram);

Bytes encodeFullFrame(const FullFrame& frame);
// The same into out, whose storage is reused.
void encodeFullFrame(const FullFrame& frame, Bytes& out);
Bytes encodeMiniFrame(const MiniFrame& frame);
// The same into out, whose storage is reused.
void encodeMiniFrame(const MiniFrame& frame, Bytes& out);

// The subclass byte: values below 0x80 as they are, powers of two as 0x80 |
// log2. Nullopt for a value that has no encoding.
std::optional<uint8_t> compressSubclass(uint32_t subclass);
std::optional<uint32_t> uncompressSubclass(uint8_t byte);

}  // namespace tavox::iax
