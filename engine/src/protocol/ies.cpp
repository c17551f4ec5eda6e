/*
 * Holds information elements as an ordered list of id and data pairs, in which one id may appear
 * more than once. parse walks the id, length, data triples of a frame payload; the add methods
 * append, with numbers in big-endian order, and return *this so that calls can be chained. The
 * getters read the first element with a given id, and encode writes the list back out in its
 * original order.
 */
#include "ies.h"

#include "constants.h"

namespace tavox::iax {

// Empty data gives an empty Ies. An element with length 0 is kept, so has() reports it.
std::optional<Ies> Ies::parse(std::span<const uint8_t> data) {
    Ies ies;
    size_t at = 0;
    while (at < data.size()) {
        // A lone id byte at the end, with no length byte, makes the data malformed.
        if (at + 2 > data.size()) {
            return std::nullopt;
        }
        const uint8_t id = data[at];
        const size_t length = data[at + 1];
        at += 2;
        if (at + length > data.size()) {
            return std::nullopt;
        }
        ies.add(id, data.subspan(at, length));
        at += length;
    }
    return ies;
}

// For example, 300 bytes of data keep their first 255.
Ies& Ies::add(uint8_t id, std::span<const uint8_t> data) {
    // The length is one byte: longer data cannot be carried whole.
    const auto kept = data.first(std::min<size_t>(data.size(), 255));
    elements_.emplace_back(id, Bytes(kept.begin(), kept.end()));
    return *this;
}

// The bytes go in as they are, without a terminator.
Ies& Ies::addString(uint8_t id, std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    return add(id, std::span(bytes, text.size()));
}

// add copies the byte before returning, so the span over the local value is enough.
Ies& Ies::addU8(uint8_t id, uint8_t value) {
    return add(id, std::span(&value, 1));
}

Ies& Ies::addU16(uint8_t id, uint16_t value) {
    const uint8_t b[] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return add(id, b);
}

Ies& Ies::addU32(uint8_t id, uint32_t value) {
    const uint8_t b[] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                         static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return add(id, b);
}

Ies& Ies::addEmpty(uint8_t id) {
    return add(id, std::span<const uint8_t>());
}

// Linear search that returns the first match; later elements with the same id are reached by no
// getter.
const Bytes* Ies::find(uint8_t id) const {
    for (const auto& [elementId, data] : elements_) {
        if (elementId == id) {
            return &data;
        }
    }
    return nullptr;
}

// No size check: an empty element gives an empty string, which differs from nullopt for a missing
// one.
std::optional<std::string> Ies::string(uint8_t id) const {
    const Bytes* data = find(id);
    if (!data) {
        return std::nullopt;
    }
    return std::string(data->begin(), data->end());
}

std::optional<uint8_t> Ies::u8(uint8_t id) const {
    const Bytes* data = find(id);
    if (!data || data->size() != 1) {
        return std::nullopt;
    }
    return (*data)[0];
}

std::optional<uint16_t> Ies::u16(uint8_t id) const {
    const Bytes* data = find(id);
    if (!data || data->size() != 2) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(((*data)[0] << 8) | (*data)[1]);
}

std::optional<uint32_t> Ies::u32(uint8_t id) const {
    const Bytes* data = find(id);
    if (!data || data->size() != 4) {
        return std::nullopt;
    }
    return (uint32_t{(*data)[0]} << 24) | (uint32_t{(*data)[1]} << 16) |
           (uint32_t{(*data)[2]} << 8) | uint32_t{(*data)[3]};
}

Bytes Ies::encode() const {
    Bytes out;
    for (const auto& [id, data] : elements_) {
        out.push_back(id);
        // Always fits one byte, since add caps every element at 255 bytes.
        out.push_back(static_cast<uint8_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

Ies causeIes(std::string_view cause, uint8_t code) {
    Ies ies;
    ies.addString(ie::kCause, cause);
    ies.addU8(ie::kCauseCode, code);
    return ies;
}

}  // namespace tavox::iax
