/*
 * Encrypts and decrypts a call's datagrams one at a time with AES-128 in CBC mode through OpenSSL,
 * leaving the first clearBytes untouched. A FrameCipher builds both of its cipher contexts once,
 * at construction; setSendKey and setReceiveKey must come before seal and open, which return false
 * until their direction has a key. seal puts 16..31 padding bytes in front of the payload, stores
 * how many beyond 16 in the low four bits of the first block's last byte, and encrypts in place.
 * open reads that count back and strips the padding. Both work through the shared scratch_ buffer.
 */
#include "encryption.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <new>

namespace tavox::iax {

namespace {

// Where the padding count lives: the low bits of the first block's last byte.
constexpr size_t kPaddingCountAt = kCipherBlock - 1;
// The stored value is the padding minus 16, which is 0..15 and fits these four bits; the byte's
// upper four bits keep their padding value.
constexpr uint8_t kPaddingCountMask = 0x0F;
// All zero, so that every frame starts its CBC chain the same way and can be decrypted without the
// frames before it.
constexpr std::array<uint8_t, kCipherBlock> kZeroIv{};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Throws instead of returning a null context, so a built FrameCipher always has both contexts.
CipherContext newContext() {
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx) {
        throw std::bad_alloc();
    }
    return ctx;
}

// Fixes the cipher, the key and the direction; runCipher later reinitialises with only a new IV.
void setKey(EVP_CIPHER_CTX* ctx, const Key& key, bool encrypt) {
    EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), kZeroIv.data(), encrypt ? 1 : 0);
    // Frames are padded by the protocol's own rule.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
}

// Runs the cipher over length bytes with a fresh zero IV: every frame is
// encrypted on its own.
bool runCipher(EVP_CIPHER_CTX* ctx, const uint8_t* in, size_t length, uint8_t* out) {
    // Passing nullptr for cipher and key with -1 keeps the key and direction set by setKey and
    // only resets the IV. With padding off, a whole number of blocks comes out in full, so any
    // shorter count is taken as failure.
    int written = 0;
    return EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, kZeroIv.data(), -1) == 1 &&
           EVP_CipherUpdate(ctx, out, &written, in, static_cast<int>(length)) == 1 &&
           static_cast<size_t>(written) == length;
}

}  // namespace

// Kept out of the header so it needs no OpenSSL types; the keyed flags let seal and open refuse to
// run before setKey has loaded a key.
struct FrameCipher::Contexts {
    CipherContext encrypt = newContext();
    CipherContext decrypt = newContext();
    bool sendKeyed = false;
    bool receiveKeyed = false;
};

std::optional<Key> randomKey() {
    Key key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        return std::nullopt;
    }
    return key;
}

// For example, length 20: 20 % 16 = 4, (16 - 4) % 16 = 12, so 28 bytes of padding and 48 in all.
// Length 32 gives 16, never 0.
size_t paddingFor(size_t length) {
    return kMinPadding + (kCipherBlock - length % kCipherBlock) % kCipherBlock;
}

FrameCipher::FrameCipher() : contexts_(std::make_unique<Contexts>()) {}

FrameCipher::~FrameCipher() = default;

// Only the send key is kept, for sendKey(); the receive key lives only in the decrypt context.
void FrameCipher::setSendKey(const Key& key) {
    sendKey_ = key;
    setKey(contexts_->encrypt.get(), key, true);
    contexts_->sendKeyed = true;
}

void FrameCipher::setReceiveKey(const Key& key) {
    setKey(contexts_->decrypt.get(), key, false);
    contexts_->receiveKeyed = true;
}

bool FrameCipher::seal(Bytes& datagram, size_t clearBytes) {
    if (datagram.size() <= clearBytes) {
        return false;
    }
    const size_t padding = paddingFor(datagram.size() - clearBytes);
    // 32 bytes, enough for the largest padding of 31; only the first `padding` are filled and
    // passed on.
    std::array<uint8_t, kMinPadding + kCipherBlock> random{};
    if (RAND_bytes(random.data(), static_cast<int>(padding)) != 1) {
        return false;
    }
    return seal(datagram, clearBytes, std::span<const uint8_t>(random.data(), padding));
}

bool FrameCipher::seal(Bytes& datagram, size_t clearBytes, std::span<const uint8_t> padding) {
    if (!contexts_->sendKeyed || datagram.size() <= clearBytes) {
        return false;
    }
    const size_t rest = datagram.size() - clearBytes;
    const size_t count = paddingFor(rest);
    if (padding.size() < count) {
        return false;
    }
    // Padding first, then the bytes after the clear part. Reusing scratch_ avoids an allocation
    // per frame.
    scratch_.resize(count + rest);
    std::copy_n(padding.begin(), count, scratch_.begin());
    std::copy(datagram.begin() + static_cast<std::ptrdiff_t>(clearBytes), datagram.end(),
              scratch_.begin() + static_cast<std::ptrdiff_t>(count));
    // For example, rest 20 gives count 28, so the low four bits of byte 15 become 12 and its upper
    // bits stay random.
    scratch_[kPaddingCountAt] =
        static_cast<uint8_t>((scratch_[kPaddingCountAt] & ~kPaddingCountMask) |
                             ((count - kMinPadding) & kPaddingCountMask));
    datagram.resize(clearBytes + scratch_.size());
    return runCipher(contexts_->encrypt.get(), scratch_.data(), scratch_.size(),
                     datagram.data() + clearBytes);
}

bool FrameCipher::open(std::span<const uint8_t> datagram, size_t clearBytes, Bytes& out) {
    if (!contexts_->receiveKeyed || datagram.size() < clearBytes) {
        return false;
    }
    const size_t length = datagram.size() - clearBytes;
    // The smallest sealed payload is 16 bytes of padding plus at least one byte, padded out to 32.
    if (length < 2 * kCipherBlock || length % kCipherBlock != 0) {
        return false;
    }
    scratch_.resize(length);
    if (!runCipher(contexts_->decrypt.get(), datagram.data() + clearBytes, length,
                   scratch_.data())) {
        return false;
    }
    // The count is read only after decryption, so with a wrong key it is whatever the decrypted
    // byte holds.
    const size_t padding = kMinPadding + (scratch_[kPaddingCountAt] & kPaddingCountMask);
    if (padding >= length) {
        return false;
    }
    // out gets the clear call numbers back in front of the plaintext.
    out.assign(datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(clearBytes));
    out.insert(out.end(), scratch_.begin() + static_cast<std::ptrdiff_t>(padding), scratch_.end());
    return true;
}

}  // namespace tavox::iax
