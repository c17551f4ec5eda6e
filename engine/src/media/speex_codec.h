// Speex narrowband through libspeex.
#pragma once

#include <memory>

#include "media/codec.h"

namespace tavox::media {

// Speex quality setting used for sending.
constexpr int kSpeexQuality = 8;

// nullptr when libspeex cannot set up its state.
std::unique_ptr<Codec> makeSpeexCodec();

}  // namespace tavox::media
