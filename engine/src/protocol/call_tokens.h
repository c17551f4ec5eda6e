// Call tokens for calls that come in: a NEW takes a call slot only once it
// carries a token we gave to its source address a few seconds before, which
// proves the caller receives there. Nothing is kept per token: a token is
// the time it was made and a keyed hash of that time and the address, and
// is checked by computing the hash again.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>

#include "frame.h"
#include "session.h"

namespace tavox::iax {

class CallTokens {
public:
    CallTokens();  // a fresh secret key, so tokens never outlive the engine

    Bytes issue(const Address& to, TimePoint now) const;
    // True for a token made here for this address and port, at most
    // kLifetime ago.
    bool valid(std::span<const uint8_t> token, const Address& from, TimePoint now) const;

    static constexpr std::chrono::seconds kLifetime{10};
    // 4 bytes of time, then HMAC-SHA1 cut to 96 bits (as IPsec cuts it):
    // small enough that the CALLTOKEN reply is never larger than a NEW.
    static constexpr size_t kTimeBytes = 4;
    static constexpr size_t kHashBytes = 12;
    static constexpr size_t kTokenBytes = kTimeBytes + kHashBytes;

private:
    using Hash = std::array<uint8_t, kHashBytes>;
    Hash hash(uint32_t seconds, const Address& address) const;

    static constexpr size_t kKeyBytes = 32;
    std::array<uint8_t, kKeyBytes> key_{};
};

}  // namespace tavox::iax
