// The texts and call-state events among what the client reported, for the
// engine's sans-I/O tests.
#pragma once

#include <string>
#include <vector>

#include "protocol/events.h"

namespace tavox {

inline std::vector<std::string> texts(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const Event& e : events) {
        if (const auto* t = std::get_if<TextEvent>(&e)) {
            out.push_back(t->text);
        }
    }
    return out;
}

inline std::vector<CallStateEvent> states(const std::vector<Event>& events) {
    std::vector<CallStateEvent> out;
    for (const Event& e : events) {
        if (const auto* s = std::get_if<CallStateEvent>(&e)) {
            out.push_back(*s);
        }
    }
    return out;
}

}  // namespace tavox
