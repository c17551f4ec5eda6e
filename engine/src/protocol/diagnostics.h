// Diagnostics about traffic nobody asked for, limited in rate: a flood of
// spoofed or stray datagrams must not flood the program's log too. Each kind
// shows a few lines a second, then one line counting the rest.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "events.h"
#include "session.h"

namespace tavox {

class Diagnostics {
public:
    enum class Kind {
        kBusy,
        kUnknownRegistration,
        kStrayRegistrationReply,
        kClearCall,
        kNoCallToken,
        kCount
    };

    // Adds message to events as a text of type, unless its kind has had its
    // share in the current window.
    void report(Kind kind, std::string message, int type, iax::TimePoint now,
                std::vector<Event>& events);
    // When a count of suppressed lines is due; none when none is.
    std::optional<iax::TimePoint> nextDeadline() const;
    // Reports the counts that are due.
    void onTimer(iax::TimePoint now, std::vector<Event>& events);

    static constexpr int kPerSecond = 3;
    static constexpr std::chrono::seconds kWindow{1};

private:
    struct Window {
        iax::TimePoint start{};
        int shown = 0;
        int suppressed = 0;
    };
    static void reportSuppressed(Window& window, std::vector<Event>& events);

    std::array<Window, static_cast<size_t>(Kind::kCount)> windows_{};
};

}  // namespace tavox
