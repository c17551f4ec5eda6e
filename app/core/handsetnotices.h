// The handset library's notices on their way to the user-interface thread:
// the library may call from its own thread, so each notice is posted to a
// mailbox, which wakes the window; the core's tick takes them in order.
#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "core/mailbox.h"
#include "devices/handsetlibrary.h"

namespace pelora::core {

struct HandsetNotice {
    enum class Kind { Plugged, Removed, Key, PlaybackMute, RecordMute, Problem };
    Kind kind = Kind::Key;
    int code = 0;  // Key
    QString text;  // Plugged: the sound card's name; Problem: why
};

class HandsetNotices final : public devices::HandsetListener {
public:
    // wake: asks for a tick soon; called from the library's thread.
    explicit HandsetNotices(std::function<void()> wake) : notices_(std::move(wake)) {}

    void HandsetPlugged(const std::string& soundCard) override;
    void HandsetRemoved() override;
    void HandsetKey(int code) override;
    void HandsetPlaybackMute() override;
    void HandsetRecordMute() override;
    void HandsetProblem(const std::string& text) override;

    // The notices that arrived since the last call, in order.
    std::vector<HandsetNotice> Take();

private:
    void add(HandsetNotice notice);

    Mailbox<HandsetNotice> notices_;
};

}  // namespace pelora::core
