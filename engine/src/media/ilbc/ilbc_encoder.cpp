#include "media/ilbc/ilbc.h"

namespace tavox::media::ilbc {
Encoder::Encoder(Mode mode) : config_(modeConfig(mode)) {}
std::vector<uint8_t> Encoder::encode(std::span<const int16_t>) {
    return {};
}
}  // namespace tavox::media::ilbc
