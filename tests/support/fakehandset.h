// A USB handset for tests behind the handset library's interface: the test
// plugs it in, pulls it out and presses its keys; what the phone asks of it
// is counted. Notices go to the registered listener on the caller's thread.
#pragma once

#include <string>

#include "devices/handsetlibrary.h"

namespace pelora::test {

class FakeHandset final : public devices::HandsetLibrary {
public:
    void Close() override {
        ++closed;
        listener_ = nullptr;
        ringing = false;
    }
    void DeviceChanged(long, long) override {}
    void StartRinger() override {
        ringing = true;
        ++rings;
    }
    void Register(devices::HandsetListener* listener) override { listener_ = listener; }
    void Attached() override { ++attached; }
    void StopRinger() override { ringing = false; }
    void Detached() override { ++detached; }

    // What the handset does; nothing reaches a phone that did not register.
    bool registered() const { return listener_ != nullptr; }
    void Plug(const std::string& soundCard = {}) {
        if (listener_) {
            listener_->HandsetPlugged(soundCard);
        }
    }
    void Unplug() {
        if (listener_) {
            listener_->HandsetRemoved();
        }
    }
    void Press(int code) {
        if (listener_) {
            listener_->HandsetKey(code);
        }
    }
    void PlaybackMute() {
        if (listener_) {
            listener_->HandsetPlaybackMute();
        }
    }
    void RecordMute() {
        if (listener_) {
            listener_->HandsetRecordMute();
        }
    }
    void Problem(const std::string& text) {
        if (listener_) {
            listener_->HandsetProblem(text);
        }
    }

    bool ringing = false;
    int rings = 0;
    int attached = 0;
    int detached = 0;
    int closed = 0;

private:
    devices::HandsetListener* listener_ = nullptr;
};

}  // namespace pelora::test
