// Which thread an object belongs to: the one that built it, which for the
// phone and its mailboxes is the window's thread. Debug builds check that
// the owner's entry points run there, as the windows and the engine's
// callbacks must never meet on one object; release builds keep nothing.
#pragma once

#include <QtGlobal>
#include <thread>

namespace pelora::core {

class WindowThread {
public:
    // Stops a debug build when called from any thread but the owner's.
    void assertWindowThread() const {
#ifndef QT_NO_DEBUG
        Q_ASSERT_X(std::this_thread::get_id() == owner_, "WindowThread",
                   "called outside the window's thread");
#endif
    }

private:
#ifndef QT_NO_DEBUG
    std::thread::id owner_ = std::this_thread::get_id();
#endif
};

}  // namespace pelora::core
