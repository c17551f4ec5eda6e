#include "media/codec.h"

#include "media/g711.h"
#include "media/gsm_codec.h"
#include "media/speex_codec.h"
#include "protocol/constants.h"

namespace tavox::media {

std::unique_ptr<Codec> makeCodec(uint32_t format) {
    switch (format) {
        case iax::format::kUlaw:
            return makeUlawCodec();
        case iax::format::kAlaw:
            return makeAlawCodec();
        case iax::format::kGsm:
            return makeGsmCodec();
        case iax::format::kSpeex:
            return makeSpeexCodec();
        default:
            // iLBC among others: no decoder here.
            return nullptr;
    }
}

uint32_t playableFormats() {
    // The public header says the same to the program; makeCodec must agree.
    return TAVOX_FORMATS_PLAYABLE;
}

}  // namespace tavox::media
