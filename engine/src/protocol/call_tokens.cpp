#include "call_tokens.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <random>

namespace tavox::iax {

namespace {

uint32_t secondsOf(TimePoint now) {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

}  // namespace

CallTokens::CallTokens() {
    if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1) {
        // Still unpredictable from outside, only not from OpenSSL's pool.
        std::random_device device;
        for (uint8_t& byte : key_) {
            byte = static_cast<uint8_t>(device());
        }
    }
}

CallTokens::Hash CallTokens::hash(uint32_t seconds, const Address& address) const {
    const std::array<uint8_t, 10> message{
        static_cast<uint8_t>(seconds >> 24),     static_cast<uint8_t>(seconds >> 16),
        static_cast<uint8_t>(seconds >> 8),      static_cast<uint8_t>(seconds),
        static_cast<uint8_t>(address.ip >> 24),  static_cast<uint8_t>(address.ip >> 16),
        static_cast<uint8_t>(address.ip >> 8),   static_cast<uint8_t>(address.ip),
        static_cast<uint8_t>(address.port >> 8), static_cast<uint8_t>(address.port)};
    std::array<uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    HMAC(EVP_sha1(), key_.data(), static_cast<int>(key_.size()), message.data(), message.size(),
         digest.data(), &length);
    Hash cut{};
    std::copy_n(digest.begin(), kHashBytes, cut.begin());
    return cut;
}

Bytes CallTokens::issue(const Address& to, TimePoint now) const {
    const uint32_t seconds = secondsOf(now);
    Bytes token{static_cast<uint8_t>(seconds >> 24), static_cast<uint8_t>(seconds >> 16),
                static_cast<uint8_t>(seconds >> 8), static_cast<uint8_t>(seconds)};
    const Hash h = hash(seconds, to);
    token.insert(token.end(), h.begin(), h.end());
    return token;
}

bool CallTokens::valid(std::span<const uint8_t> token, const Address& from, TimePoint now) const {
    if (token.size() != kTokenBytes) {
        return false;
    }
    const uint32_t issued = (uint32_t{token[0]} << 24) | (uint32_t{token[1]} << 16) |
                            (uint32_t{token[2]} << 8) | uint32_t{token[3]};
    // Unsigned: a time in the future is a huge age.
    const uint32_t age = secondsOf(now) - issued;
    if (age > static_cast<uint32_t>(kLifetime.count())) {
        return false;
    }
    const Hash expected = hash(issued, from);
    return CRYPTO_memcmp(expected.data(), token.data() + kTimeBytes, kHashBytes) == 0;
}

}  // namespace tavox::iax
