// Voice codecs at 8 kHz in 20 ms frames.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tavox::media {

constexpr int kSampleRate = 8000;
constexpr size_t kFrameSamples = 160;  // 20 ms

class Codec {
public:
    virtual ~Codec() = default;

    // The IAX2 format bit of this codec.
    virtual uint32_t format() const = 0;

    // Encodes one 20 ms frame, appending the bytes to out.
    virtual void encode(std::span<const int16_t, kFrameSamples> pcm, std::vector<uint8_t>& out) = 0;

    // Decodes one received payload, which may hold several frames, appending
    // the samples to out. False, with out unchanged, when the payload cannot
    // be decoded (wrong size, corrupt bits).
    virtual bool decode(std::span<const uint8_t> payload, std::vector<int16_t>& out) = 0;

    // Appends one frame standing in for a lost one.
    virtual void conceal(std::vector<int16_t>& out);
};

// A fresh encoder/decoder pair for one call; nullptr for a format that
// cannot be played.
std::unique_ptr<Codec> makeCodec(uint32_t format);

// The formats makeCodec supports.
uint32_t playableFormats();

}  // namespace tavox::media
