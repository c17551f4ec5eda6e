// The MD5 answer to an IAX2 challenge.
#pragma once

#include <string>
#include <string_view>

namespace tavox::iax {

// Lower-case hex MD5 of challenge followed by secret.
std::string md5Answer(std::string_view challenge, std::string_view secret);

}  // namespace tavox::iax
