// The handset library for C-Media USB telephone handsets, through hidapi
// (libhidapi-hidraw, loaded at run time: without it the program runs, and
// the handset is off). A worker thread of its own looks for a handset every
// so often, scans its keypad, watches its mute buttons and drives its
// ringer; its notices go to the listener from that thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "handsetlibrary.h"
#include "handsetreport.h"

namespace pelora::devices {

class HidapiHandset final : public HandsetLibrary {
public:
    static constexpr const char* kLibraryName = "libhidapi-hidraw.so.0";

    // library: the hidapi library to load (another name in tests).
    explicit HidapiHandset(std::string library = kLibraryName);
    ~HidapiHandset() override;

    void Close() override;
    void DeviceChanged(long first, long second) override;
    void StartRinger() override;
    void Register(HandsetListener* listener) override;
    void Attached() override {}
    void StopRinger() override;
    void Detached() override {}

    // Whether the worker runs (tests).
    bool running() const { return worker_.joinable(); }

private:
    struct Api;
    bool load();
    void run();
    // Opens the first handset found; false when there is none to open.
    bool open();
    // One step of the keypad scan; false when the handset went away.
    bool scanStep();
    void closeDevice();
    // Sleeps until the next look for a handset, a device change or Close.
    void waitForDevice();

    std::string libraryName_;
    void* library_ = nullptr;
    Api* api_ = nullptr;
    bool toldMissing_ = false;

    HandsetListener* listener_ = nullptr;
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;  // guarded by mutex_
    bool lookNow_ = false;   // guarded by mutex_
    std::atomic<bool> ringing_{false};

    // The worker's own.
    void* device_ = nullptr;
    HandsetScanner scanner_;
    std::string deniedPath_;
};

}  // namespace pelora::devices
