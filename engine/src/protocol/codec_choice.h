// Codec negotiation as IAX2 servers do it: the codec preference list of a
// NEW (CODEC_PREFS), the 64-bit FORMAT2/CAPABILITY2 elements beside the
// 32-bit FORMAT/CAPABILITY, and the callee's choice of a format.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ies.h"

namespace tavox::iax {

// CODEC_PREFS holds one letter per format, most wanted first: 'A' plus the
// format's position (from 1) in the servers' fixed list of formats. Formats
// the list lacks are left out.
std::string encodeCodecPrefs(std::span<const uint32_t> formats);
// The formats a CODEC_PREFS names, in its order; unknown letters are skipped.
std::vector<uint32_t> decodeCodecPrefs(std::string_view prefs);

// FORMAT2 and CAPABILITY2: a version byte (0) and the 64-bit bitmap, big-endian.
constexpr uint8_t kFormat2Version = 0;
constexpr size_t kFormat2Bytes = 9;
void addFormat2(Ies& ies, uint8_t id, uint64_t formats);
// Nullopt when absent, of another version or size.
std::optional<uint64_t> format2(const Ies& ies, uint8_t id);

// What a caller's NEW offers, read from either form of the elements (the
// 64-bit ones where the 32-bit ones are missing).
struct CodecOffer {
    uint32_t format = 0;              // the caller's choice, 0 when not given
    uint32_t capability = 0;          // every format it can do
    std::vector<uint32_t> preferred;  // its preference list, most wanted first
};
CodecOffer readOffer(const Ies& ies);

// The callee's format: the caller's FORMAT when we allow it, else the first
// of its preferences when we allow that, else the first of ours (most
// wanted first) that the caller can do; 0 when there is nothing in common.
uint32_t chooseFormat(const CodecOffer& offer, std::span<const uint32_t> ours);

}  // namespace tavox::iax
