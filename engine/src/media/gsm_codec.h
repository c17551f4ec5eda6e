// GSM 06.10 full rate through libgsm.
#pragma once

#include <memory>

#include "media/codec.h"

namespace tavox::media {

// nullptr when libgsm cannot allocate its state.
std::unique_ptr<Codec> makeGsmCodec();

}  // namespace tavox::media
