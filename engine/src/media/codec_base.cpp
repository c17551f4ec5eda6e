// What every codec shares, apart from makeCodec(), so that G.711 links
// without the other codecs' libraries.
#include "media/codec.h"

namespace tavox::media {

// Silence rather than a repeat of the last frame: the base class keeps no
// audio of its own and callers may pass a fresh vector, and a whole 20 ms
// block repeated without pitch alignment buzzes at 50 Hz on a burst of
// losses. Smarter concealment belongs in the DSP stage above the codec.
void Codec::conceal(std::vector<int16_t>& out) {
    out.resize(out.size() + kFrameSamples, 0);
}

}  // namespace tavox::media
