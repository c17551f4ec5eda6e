// G.711 u-law and a-law: sample conversions and the codecs built on them.
#pragma once

#include <cstdint>
#include <memory>

#include "media/codec.h"

namespace tavox::media {

uint8_t linearToUlaw(int16_t sample);
int16_t ulawToLinear(uint8_t code);
uint8_t linearToAlaw(int16_t sample);
int16_t alawToLinear(uint8_t code);

std::unique_ptr<Codec> makeUlawCodec();
std::unique_ptr<Codec> makeAlawCodec();

}  // namespace tavox::media
