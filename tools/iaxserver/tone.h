// The test tone of extension 601: a 1 kHz sine in G.711 (u-law or a-law).
#pragma once

#include <cstdint>
#include <vector>

namespace iaxserver {

// Whether the tone can be sent in this format (u-law or a-law).
bool toneFormat(uint32_t format);

// 20 ms of the tone (160 samples at 8 kHz) in the given format; empty for
// any other format, which gets silence. Every frame is the same, so it is
// made once per format.
const std::vector<uint8_t>& toneFrame(uint32_t format);

}  // namespace iaxserver
