// A request that the handling of an event (or start-up) raises and the
// user-interface loop serves.
#pragma once

namespace pelora::core {

// The server clears it after acting, so requests raised again before the
// loop runs merge into one action.
class HandOffFlag {
public:
    void raise() { raised_ = true; }
    bool isRaised() const { return raised_; }
    void clear() { raised_ = false; }

private:
    bool raised_ = false;
};

}  // namespace pelora::core
