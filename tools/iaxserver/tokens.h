// Call tokens: a request that would open a call must first fetch a token and
// send it back, which proves the sender receives at its source address. The
// server keeps no state for tokens: a token is the time it was made and a
// keyed hash of that time and the address, checked by computing it again.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "protocol/session.h"

namespace iaxserver {

class CallTokens {
public:
    CallTokens();  // draws a fresh random key

    // "<unix time>?<40 hex digits>"
    std::string issue(const tavox::iax::Address& to, std::time_t now) const;
    // True for a token made by this server for this address, at most
    // kMaxAge seconds ago (and not in the future).
    bool valid(std::string_view token, const tavox::iax::Address& from, std::time_t now) const;

    static constexpr std::time_t kMaxAge = 10;

private:
    std::string hash(std::string_view time, const tavox::iax::Address& address) const;

    std::string key_;
};

// A random challenge for MD5 or plain-text authentication: decimal digits.
std::string randomChallenge();

}  // namespace iaxserver
