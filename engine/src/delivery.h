// Hands engine events to the program's four callbacks, converting texts to
// zero-terminated UTF-16.
#pragma once

#include <string>
#include <string_view>

#include "protocol/events.h"
#include "tavox.h"

namespace tavox {

struct Callbacks {
    TavoxLevelsCallback levels = nullptr;
    TavoxTextCallback text = nullptr;
    TavoxCallStateCallback callState = nullptr;
    TavoxRegistrationCallback registration = nullptr;

    bool complete() const { return levels && text && callState && registration; }
};

// The first maxBytes bytes of UTF-8 text (never splitting a character) as
// UTF-16; malformed bytes become U+FFFD.
std::u16string toUtf16(std::string_view utf8, size_t maxBytes = 255);

// Calls the callback for the event and returns its result (0 for events no
// callback takes). Reports a negative result, and texts the callback did not
// take, on the error output as the engine always has.
int deliver(const Callbacks& callbacks, const Event& event);

}  // namespace tavox
