// The Bluetooth phone link as the telephony core sees it: connect,
// disconnect, and whether the port's modem lines say the phone is gone.
#pragma once

namespace pelora::devices {

class PhoneLink {
public:
    virtual ~PhoneLink() = default;
    virtual void ConnectPhone() = 0;
    virtual void DisconnectPhone() = 0;
    // True when both CTS and DSR are off on the phone's port.
    virtual bool ModemLinesOff() = 0;
};

// No phone: nothing to connect, and nothing is ever lost.
class NoPhoneLink final : public PhoneLink {
public:
    void ConnectPhone() override {}
    void DisconnectPhone() override {}
    bool ModemLinesOff() override { return false; }
};

}  // namespace pelora::devices
