/*
 * Rate-limits text events per kind of diagnostic in one-second windows. report shows up to
 * kPerSecond lines of a kind per window and counts the rest; five reports of a kind within a
 * second show three and later give "2 similar lines suppressed". The count is shown when a later
 * report opens a new window, or by onTimer at the time nextDeadline gives.
 */
#include "diagnostics.h"

namespace tavox {

void Diagnostics::report(Kind kind, std::string message, int type, iax::TimePoint now,
                         std::vector<Event>& events) {
    Window& window = windows_[static_cast<size_t>(kind)];
    // A report after the window has ended first flushes the old count, then opens a fresh window
    // at now.
    if (now - window.start >= kWindow) {
        reportSuppressed(window, events);
        window.start = now;
        window.shown = 0;
    }
    if (window.shown >= kPerSecond) {
        ++window.suppressed;
        return;
    }
    ++window.shown;
    events.push_back(TextEvent{type, -1, std::move(message)});
}

std::optional<iax::TimePoint> Diagnostics::nextDeadline() const {
    std::optional<iax::TimePoint> next;
    for (const Window& window : windows_) {
        // Kinds with nothing suppressed need no wake-up.
        if (window.suppressed > 0 && (!next || window.start + kWindow < *next)) {
            next = window.start + kWindow;
        }
    }
    return next;
}

void Diagnostics::onTimer(iax::TimePoint now, std::vector<Event>& events) {
    for (Window& window : windows_) {
        // The window is not restarted here; the next report finds it ended and opens a new one.
        if (window.suppressed > 0 && now - window.start >= kWindow) {
            reportSuppressed(window, events);
        }
    }
}

void Diagnostics::reportSuppressed(Window& window, std::vector<Event>& events) {
    if (window.suppressed > 0) {
        events.push_back(
            TextEvent{text_type::kNotice, -1,
                      std::to_string(window.suppressed) + " similar lines suppressed"});
        window.suppressed = 0;
    }
}

}  // namespace tavox
