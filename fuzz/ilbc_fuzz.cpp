// Any payload decodes to a whole iLBC frame or is refused and concealed,
// and what comes out first encodes again to a whole frame. The first byte
// picks the frame length (bit 0 set: 20 ms, else 30 ms) and whether to
// encode (bit 1: the encoder is slow unoptimised); the rest is cut into at
// most a few frames, a short tail included.
#include <cstddef>
#include <cstdint>
#include <span>

#include "media/ilbc/ilbc.h"

using namespace tavox::media;

constexpr size_t kMaxFrames = 2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const ilbc::Mode mode = data[0] & 1 ? ilbc::Mode::k20ms : ilbc::Mode::k30ms;
    const bool reencode = (data[0] & 2) != 0;
    const std::span<const uint8_t> input(data + 1, size - 1);
    const size_t bytes = ilbc::frameBytes(mode);
    const size_t samples = ilbc::frameSamples(mode);
    ilbc::Decoder decoder(mode);
    ilbc::Encoder encoder(mode);
    if (input.size() != bytes && decoder.decode(input)) {
        __builtin_trap();  // a payload of another size must be refused
    }
    for (size_t at = 0; at < input.size() && at < kMaxFrames * bytes; at += bytes) {
        const std::span<const uint8_t> frame =
            input.subspan(at, std::min(bytes, input.size() - at));
        std::optional<std::vector<int16_t>> decoded = decoder.decode(frame);
        const std::vector<int16_t> pcm = decoded ? std::move(*decoded) : decoder.conceal();
        if (pcm.size() != samples || (reencode && at == 0 && encoder.encode(pcm).size() != bytes)) {
            __builtin_trap();
        }
    }
    return 0;
}
