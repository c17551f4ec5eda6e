// The MD5 answer to an IAX2 challenge, and the digest behind it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavox::iax {

constexpr size_t kMd5Bytes = 16;

// MD5 of challenge followed by secret; nullopt where the crypto library
// offers no MD5 (a FIPS build).
std::optional<std::array<uint8_t, kMd5Bytes>> md5Digest(std::string_view challenge,
                                                        std::string_view secret);

// Lower-case hex of that digest; empty without MD5.
std::string md5Answer(std::string_view challenge, std::string_view secret);

}  // namespace tavox::iax
