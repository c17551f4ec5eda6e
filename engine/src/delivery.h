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
    // Takes registrations in place of registration when set.
    TavoxAccountRegistrationCallback accountRegistration = nullptr;

    bool complete() const { return levels && text && callState && registration; }
};

// The first maxBytes bytes of a peer's text as UTF-16: as UTF-8 when the text
// is valid UTF-8 (a character the limit cuts is dropped), otherwise byte by
// byte as Windows-1252.
std::u16string toUtf16(std::string_view text, size_t maxBytes = 255);

// Calls the callback for the event and returns its result (0 for events no
// callback takes). Reports a negative result on the error output, and the
// texts the callback did not take too while the text echo is on.
int deliver(const Callbacks& callbacks, const Event& event);

// The call-state event whose callback this thread is running; nullptr
// anywhere else.
const CallStateEvent* deliveredCallState();
// The echo of untaken texts on the error output: off until the program's
// debug switch turns it on, so that a terminal stays quiet in normal use.
void SetTextEcho(bool on);

}  // namespace tavox
