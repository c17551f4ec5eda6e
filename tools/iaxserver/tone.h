// The test tone of extension 601: a 1 kHz sine in G.711 (u-law or a-law).
#pragma once

#include <cstdint>
#include <vector>

namespace iaxserver {

uint8_t linearToUlaw(int16_t sample);
uint8_t linearToAlaw(int16_t sample);

// 20 ms of the tone (160 samples at 8 kHz) in the given format (the u-law or
// a-law format bit); empty for any other format, which gets silence.
std::vector<uint8_t> toneFrame(uint32_t format);

}  // namespace iaxserver
