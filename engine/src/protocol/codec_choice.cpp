/*
 * Reads and writes the codec elements of an IAX2 NEW and picks the callee's audio format.
 * CODEC_PREFS letters map through a fixed table of format bits; FORMAT2 and CAPABILITY2 carry a
 * version byte and a big-endian 64-bit bitmap. readOffer gathers the caller's format, capability
 * and preference list, taking the 32-bit elements first, and chooseFormat tries the caller's
 * format, then its first preference, then our own list in order against everything the caller
 * named.
 */
#include "codec_choice.h"

#include <algorithm>
#include <array>
#include <bit>

#include "constants.h"

namespace tavox::iax {

namespace {

// The servers' list of formats, by bit: its order is part of the wire format
// of CODEC_PREFS (position 1 is 'B'). Only its start is needed here.
constexpr std::array<uint64_t, 15> kPrefsOrder = {
    uint64_t{1} << 0,   // G.723.1
    uint64_t{1} << 1,   // GSM
    uint64_t{1} << 2,   // u-law
    uint64_t{1} << 3,   // a-law
    uint64_t{1} << 4,   // G.726
    uint64_t{1} << 5,   // ADPCM
    uint64_t{1} << 6,   // signed linear
    uint64_t{1} << 7,   // LPC10
    uint64_t{1} << 8,   // G.729
    uint64_t{1} << 9,   // Speex
    uint64_t{1} << 33,  // Speex 16 kHz
    uint64_t{1} << 10,  // iLBC
    uint64_t{1} << 11,  // G.726 AAL2
    uint64_t{1} << 12,  // G.722
    uint64_t{1} << 15,  // signed linear 16 kHz
};
// The letter of table index i is kPrefsBase + 1 + i: GSM at index 1 is 'C', u-law at index 2 is
// 'D'.
constexpr char kPrefsBase = 'A';

bool allows(std::span<const uint32_t> ours, uint32_t format) {
    return format != 0 && std::find(ours.begin(), ours.end(), format) != ours.end();
}

}  // namespace

std::string encodeCodecPrefs(std::span<const uint32_t> formats) {
    std::string prefs;
    for (const uint32_t format : formats) {
        // Only a single table bit matches, so a combined bitmap or a format missing from the table
        // adds no letter.
        const auto at = std::find(kPrefsOrder.begin(), kPrefsOrder.end(), uint64_t{format});
        if (at != kPrefsOrder.end()) {
            prefs.push_back(static_cast<char>(kPrefsBase + 1 + (at - kPrefsOrder.begin())));
        }
    }
    return prefs;
}

std::vector<uint32_t> decodeCodecPrefs(std::string_view prefs) {
    std::vector<uint32_t> formats;
    for (const char letter : prefs) {
        // Inverse of the encoding: 'C' gives 67 - 65 - 1 = 1, GSM; letters below 'B' or past the
        // table are skipped.
        const int position = letter - kPrefsBase - 1;
        if (position < 0 || position >= static_cast<int>(kPrefsOrder.size())) {
            continue;
        }
        const uint64_t format = kPrefsOrder[static_cast<size_t>(position)];
        // Speex 16 kHz (bit 33, letter 'L') decodes but cannot fit the 32-bit result, so it is
        // dropped.
        if (format <= UINT32_MAX) {
            formats.push_back(static_cast<uint32_t>(format));
        }
    }
    return formats;
}

void addFormat2(Ies& ies, uint8_t id, uint64_t formats) {
    std::array<uint8_t, kFormat2Bytes> data{};
    data[0] = kFormat2Version;
    // Byte 1 takes bits 56 to 63 and byte 8 bits 0 to 7, so bit 0 lands in the last byte's low
    // bit.
    for (size_t i = 1; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(formats >> (8 * (data.size() - 1 - i)));
    }
    ies.add(id, data);
}

std::optional<uint64_t> format2(const Ies& ies, uint8_t id) {
    const Bytes* data = ies.raw(id);
    if (!data || data->size() != kFormat2Bytes || (*data)[0] != kFormat2Version) {
        return std::nullopt;
    }
    uint64_t formats = 0;
    for (size_t i = 1; i < data->size(); ++i) {
        formats = (formats << 8) | (*data)[i];
    }
    return formats;
}

CodecOffer readOffer(const Ies& ies) {
    // Only audio formats below bit 32 are ever ours to take.
    const auto low = [](std::optional<uint64_t> v) {
        // Keeps only the low 32 bits of a 64-bit bitmap.
        return v ? std::optional<uint32_t>(static_cast<uint32_t>(*v)) : std::nullopt;
    };
    CodecOffer offer;
    // The 32-bit element wins when present; the 64-bit one fills in, and 0 means no format was
    // given.
    offer.format = ies.u32(ie::kFormat).value_or(low(format2(ies, ie::kFormat2)).value_or(0));
    offer.capability = ies.u32(ie::kCapability)
                           .value_or(low(format2(ies, ie::kCapability2)).value_or(offer.format));
    if (const std::optional<std::string> prefs = ies.string(ie::kCodecPrefs)) {
        offer.preferred = decodeCodecPrefs(*prefs);
    }
    return offer;
}

uint32_t chooseFormat(const CodecOffer& offer, std::span<const uint32_t> ours) {
    // A FORMAT with several bits set is no single choice, so it falls through to the later steps.
    if (std::has_single_bit(offer.format) && allows(ours, offer.format)) {
        return offer.format;
    }
    if (!offer.preferred.empty() && allows(ours, offer.preferred.front())) {
        return offer.preferred.front();
    }
    // Example: format 0, capability GSM|u-law and no preferences, with ours {u-law, GSM}, give
    // u-law, our first that the caller can do.
    uint32_t canDo = offer.capability | offer.format;
    for (const uint32_t format : offer.preferred) {
        canDo |= format;
    }
    for (const uint32_t format : ours) {
        if ((format & canDo) != 0) {
            return format;
        }
    }
    return 0;
}

}  // namespace tavox::iax
