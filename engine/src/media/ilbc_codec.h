// iLBC behind the Codec interface, for when the engine offers it. Not yet
// known to makeCodec: the call path still works in 20 ms frames.
#pragma once

#include <memory>

#include "media/codec.h"
#include "media/ilbc/ilbc_common.h"

namespace tavox::media {

// 30 ms frames are what IAX2 peers use for iLBC. Encoding collects the
// 20 ms blocks given until a whole frame is there, so a call may add no
// bytes; decoding takes payloads of whole frames; concealing adds one
// frame of the mode.
std::unique_ptr<Codec> makeIlbcCodec(ilbc::Mode mode = ilbc::Mode::k30ms);

}  // namespace tavox::media
