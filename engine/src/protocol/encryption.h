// AES-128 encryption of a call's frames, as IAX2 peers do it: the key is the
// raw MD5 of the challenge and the secret, each frame is encrypted on its
// own in CBC mode with a zero IV, and a block of 16..31 padding bytes in
// front hides the first, predictable bytes. The call numbers at the front of
// a frame stay in clear so that the receiver can find the call.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "frame.h"
#include "md5.h"

namespace tavox::iax {

// ENCRYPTION element bits.
namespace encryption {
constexpr uint16_t kAes128 = 0x0001;
// "I take a new key from you during the call" (RTKEY).
constexpr uint16_t kKeyRotation = 0x8000;
}  // namespace encryption

constexpr size_t kKeyBytes = kMd5Bytes;
using Key = std::array<uint8_t, kKeyBytes>;

// The 16 raw bytes of MD5(challenge + secret): the binary form of the
// MD5 answer to the same challenge. Nullopt without MD5: no encryption.
inline std::optional<Key> deriveKey(std::string_view challenge, std::string_view secret) {
    return md5Digest(challenge, secret);
}
// A key from the system's random source, for a rotation; nullopt when the
// source fails.
std::optional<Key> randomKey();

// Bytes of a datagram left in clear: a full frame's two call numbers, a
// mini frame's source call.
constexpr size_t kClearFullBytes = 4;
constexpr size_t kClearMiniBytes = 2;
constexpr size_t kCipherBlock = 16;
constexpr size_t kMinPadding = 16;

// Padding put in front of `length` bytes: 16..31, so that the sum is a
// multiple of the block.
size_t paddingFor(size_t length);

// One direction's cipher state of a call. Keeps its OpenSSL contexts, so a
// frame costs no allocation once the datagram's storage is large enough.
class FrameCipher {
public:
    FrameCipher();
    ~FrameCipher();
    FrameCipher(const FrameCipher&) = delete;
    FrameCipher& operator=(const FrameCipher&) = delete;

    void setSendKey(const Key& key);
    void setReceiveKey(const Key& key);
    const Key& sendKey() const { return sendKey_; }

    // Encrypts what follows the first clearBytes of datagram in place, with
    // random padding in front. False (datagram unchanged) when too short.
    bool seal(Bytes& datagram, size_t clearBytes);
    // The same with given padding bytes (the first paddingFor() of them are
    // used), for known-answer tests.
    bool seal(Bytes& datagram, size_t clearBytes, std::span<const uint8_t> padding);
    // Decrypts datagram into out, which receives the clear bytes and the
    // plaintext without its padding. False when the length is no whole
    // number of blocks or the padding count does not fit: with no MAC, a
    // wrong key is otherwise noticed only by what the frame turns into.
    bool open(std::span<const uint8_t> datagram, size_t clearBytes, Bytes& out);

private:
    struct Contexts;
    std::unique_ptr<Contexts> contexts_;
    Key sendKey_{};
    Bytes scratch_;
};

}  // namespace tavox::iax
