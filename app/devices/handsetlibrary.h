// What the program asks of the USB handset's driver library: seven
// operations, and notices back on the user-interface thread. The driver
// itself (hidapi, C-Media handsets) plugs in behind this interface.
#pragma once

#include <QString>
#include <string>

namespace pelora::devices {

// Where the library sends its notices. A library may call it from a thread
// of its own; the receiver hands the notices to the user-interface thread.
class HandsetListener {
public:
    virtual ~HandsetListener() = default;
    // soundCard: the name of the handset's own sound card, empty when unknown.
    virtual void HandsetPlugged(const std::string& soundCard) = 0;
    virtual void HandsetRemoved() = 0;
    virtual void HandsetKey(int code) = 0;  // 1..16
    virtual void HandsetPlaybackMute() = 0;
    virtual void HandsetRecordMute() = 0;
    // Why the handset cannot be used (no HID library, no access to the
    // device); said once for each new reason.
    virtual void HandsetProblem(const std::string& text) = 0;
};

// What the names of a USB handset's sound devices hold.
inline const QString kHandsetSoundDevice = QStringLiteral("USB Audio");

class HandsetLibrary {
public:
    virtual ~HandsetLibrary() = default;
    // Ends the library's work; also valid when Register was never called.
    virtual void Close() = 0;
    // A device-change notice of the desktop, so plugging is noticed.
    virtual void DeviceChanged(long first, long second) = 0;
    virtual void StartRinger() = 0;
    // Tells the library where to send its notices.
    virtual void Register(HandsetListener* listener) = 0;
    // After a plug-in notice, before the audio devices move to the handset.
    virtual void Attached() = 0;
    virtual void StopRinger() = 0;
    // After a removal notice.
    virtual void Detached() = 0;
};

// No handset driver: every operation does nothing.
class NoHandsetLibrary final : public HandsetLibrary {
public:
    void Close() override {}
    void DeviceChanged(long, long) override {}
    void StartRinger() override {}
    void Register(HandsetListener*) override {}
    void Attached() override {}
    void StopRinger() override {}
    void Detached() override {}
};

}  // namespace pelora::devices
