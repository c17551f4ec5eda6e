/*
 * Computes the MD5 of a challenge followed by a secret through OpenSSL's EVP interface, and gives
 * it either as raw bytes or as lower-case hex.
 */
#include "md5.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace tavox::iax {

std::optional<std::array<uint8_t, kMd5Bytes>> md5Digest(std::string_view challenge,
                                                        std::string_view secret) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // A failure at any step, including a library that offers no MD5, gives nullopt. The length
    // check keeps the copy below within the digest that was written.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), challenge.data(), challenge.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), secret.data(), secret.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != kMd5Bytes) {
        return std::nullopt;
    }
    std::array<uint8_t, kMd5Bytes> out{};
    std::copy_n(digest.begin(), kMd5Bytes, out.begin());
    return out;
}

std::string md5Answer(std::string_view challenge, std::string_view secret) {
    const auto digest = md5Digest(challenge, secret);
    if (!digest) {
        return std::string();
    }
    // Two characters per byte, high nibble first: 0x3A becomes "3a", so a digest gives 32
    // characters.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const uint8_t byte : *digest) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    }
    return hex;
}

}  // namespace tavox::iax
