/*
 * Issues and checks call tokens and makes numeric challenges. A token is the issue time in
 * decimal, a '?', and the hex HMAC-SHA1 of that time and the address, under a key drawn once per
 * CallTokens object. valid splits the token, checks the time's form and age, then hashes again for
 * the sender's address and compares. A token issued by one object does not verify under another.
 */
#include "tokens.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <charconv>
#include <stdexcept>

namespace iaxserver {

namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kHashHexDigits = 40;  // SHA-1
constexpr size_t kChallengeDigits = 10;

// Throws rather than return bytes when OpenSSL's generator fails, so no key or challenge is ever
// made from unfilled bytes.
std::string randomBytes(size_t count) {
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("no random numbers");
    }
    return bytes;
}

}  // namespace

CallTokens::CallTokens() : key_(randomBytes(kKeyBytes)) {}

std::string CallTokens::hash(std::string_view time, const tavox::iax::Address& address) const {
    const std::string message = std::string(time) + "?" + address.toString();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key_.data(), static_cast<int>(key_.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
    static const char* const kHex = "0123456789abcdef";
    std::string hex;
    // Each of the 20 SHA-1 bytes becomes two lowercase hex digits, high nibble first, giving the
    // 40 digits that valid expects.
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

std::string CallTokens::issue(const tavox::iax::Address& to, std::time_t now) const {
    const std::string time = std::to_string(static_cast<long long>(now));
    return time + "?" + hash(time, to);
}

bool CallTokens::valid(std::string_view token, const tavox::iax::Address& from,
                       std::time_t now) const {
    const size_t mark = token.find('?');
    // A '?' after at least one character and exactly 40 characters after it; this also keeps the
    // comparison loop inside both strings.
    if (mark == std::string_view::npos || mark == 0 || token.size() - mark - 1 != kHashHexDigits) {
        return false;
    }
    const std::string_view time = token.substr(0, mark);
    long long issued = 0;
    const auto [end, ec] = std::from_chars(time.data(), time.data() + time.size(), issued);
    if (ec != std::errc() || end != time.data() + time.size()) {
        return false;
    }
    // With now = 100, issued 90 passes (age 10) and 89 fails; a time after now fails too.
    if (issued > now || now - issued > kMaxAge) {
        return false;
    }
    const std::string expected = hash(time, from);
    const std::string_view given = token.substr(mark + 1);
    // Compare every digit, so the time taken does not tell how many matched.
    unsigned difference = 0;
    for (size_t i = 0; i < kHashHexDigits; ++i) {
        difference |= static_cast<unsigned>(expected[i] ^ given[i]);
    }
    return difference == 0;
}

std::string randomChallenge() {
    const std::string bytes = randomBytes(kChallengeDigits);
    std::string digits;
    for (const char b : bytes) {
        // Each random byte gives one digit, byte mod 10, so a challenge is always 10 digits.
        digits += static_cast<char>('0' + static_cast<unsigned char>(b) % 10);
    }
    // No leading zero, so that the challenge reads as one number.
    if (digits[0] == '0') {
        digits[0] = '1';
    }
    return digits;
}

}  // namespace iaxserver
