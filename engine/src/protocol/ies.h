// Information elements: the id, length, data triples that IAX frames carry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame.h"

namespace tavox::iax {

class Ies {
public:
    // Nullopt when an element runs past the end of the data.
    static std::optional<Ies> parse(std::span<const uint8_t> data);

    Ies& add(uint8_t id, std::span<const uint8_t> data);
    Ies& addString(uint8_t id, std::string_view text);  // cut at 255 bytes
    Ies& addU8(uint8_t id, uint8_t value);
    Ies& addU16(uint8_t id, uint16_t value);
    Ies& addU32(uint8_t id, uint32_t value);
    Ies& addEmpty(uint8_t id);

    bool has(uint8_t id) const { return find(id) != nullptr; }
    std::optional<std::string> string(uint8_t id) const;
    // Numbers are read only when the element has exactly their size.
    std::optional<uint8_t> u8(uint8_t id) const;
    std::optional<uint16_t> u16(uint8_t id) const;
    std::optional<uint32_t> u32(uint8_t id) const;
    const Bytes* raw(uint8_t id) const { return find(id); }

    Bytes encode() const;

private:
    const Bytes* find(uint8_t id) const;

    std::vector<std::pair<uint8_t, Bytes>> elements_;
};

// CAUSE and CAUSECODE: what HANGUP, REJECT and REGREJ carry.
Ies causeIes(std::string_view cause, uint8_t code);

}  // namespace tavox::iax
