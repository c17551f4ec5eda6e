#include "hidapihandset.h"

#include <dlfcn.h>
#include <hidapi/hidapi.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <span>
#include <type_traits>

#include "handsetreport.h"
#include "soundcard.h"

namespace pelora::devices {

namespace {

// How often an absent handset is looked for.
constexpr auto kLookInterval = std::chrono::seconds(1);
// How long one keypad column is read before the scan moves on: four
// columns make a full scan of the keypad about ten times a second.
constexpr int kColumnReadMs = 25;
// Larger than any report of these chips: a longer one is read whole and
// then refused, not cut to look like a good one.
constexpr size_t kReadBufferSize = 64;

}  // namespace

// The hidapi functions, bound by name.
struct HidapiHandset::Api {
    decltype(&::hid_init) init = nullptr;
    decltype(&::hid_exit) exit = nullptr;
    decltype(&::hid_enumerate) enumerate = nullptr;
    decltype(&::hid_free_enumeration) freeEnumeration = nullptr;
    decltype(&::hid_open_path) openPath = nullptr;
    decltype(&::hid_close) close = nullptr;
    decltype(&::hid_read_timeout) readTimeout = nullptr;
    decltype(&::hid_write) write = nullptr;
};

HidapiHandset::HidapiHandset(std::string library) : libraryName_(std::move(library)) {}

HidapiHandset::~HidapiHandset() {
    Close();
    if (api_) {
        api_->exit();
    }
    delete api_;
    if (library_) {
        ::dlclose(library_);
    }
}

bool HidapiHandset::load() {
    if (api_) {
        return true;
    }
    if (toldMissing_) {
        return false;
    }
    library_ = ::dlopen(libraryName_.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto api = std::make_unique<Api>();
    const auto bindSymbol = [this](auto& function, const char* name) {
        function = library_ ? reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                                  ::dlsym(library_, name))
                            : nullptr;
        return function != nullptr;
    };
    const bool bound =
        bindSymbol(api->init, "hid_init") && bindSymbol(api->exit, "hid_exit") &&
        bindSymbol(api->enumerate, "hid_enumerate") &&
        bindSymbol(api->freeEnumeration, "hid_free_enumeration") &&
        bindSymbol(api->openPath, "hid_open_path") && bindSymbol(api->close, "hid_close") &&
        bindSymbol(api->readTimeout, "hid_read_timeout") && bindSymbol(api->write, "hid_write");
    if (!bound || api->init() != 0) {
        const char* why = ::dlerror();
        if (library_) {
            ::dlclose(library_);
            library_ = nullptr;
        }
        toldMissing_ = true;
        listener_->HandsetProblem("USB handset off: " + libraryName_ + " cannot be used (" +
                                  (why ? why : "no HID access") + ")");
        return false;
    }
    api_ = api.release();
    return true;
}

void HidapiHandset::Register(HandsetListener* listener) {
    Close();
    if (!listener) {
        return;
    }
    listener_ = listener;
    if (!load()) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        stopping_ = false;
        lookNow_ = true;
    }
    worker_ = std::thread([this] { run(); });
}

void HidapiHandset::Close() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
    }
    ringing_ = false;
}

void HidapiHandset::DeviceChanged(long, long) {
    {
        const std::lock_guard lock(mutex_);
        lookNow_ = true;
    }
    wake_.notify_all();
}

void HidapiHandset::StartRinger() {
    ringing_ = true;
}

void HidapiHandset::StopRinger() {
    ringing_ = false;
}

void HidapiHandset::run() {
    for (;;) {
        {
            const std::lock_guard lock(mutex_);
            if (stopping_) {
                break;
            }
        }
        if (device_) {
            if (!scanStep()) {
                closeDevice();
                listener_->HandsetRemoved();
            }
        } else if (!open()) {
            waitForDevice();
        }
    }
    closeDevice();
}

void HidapiHandset::waitForDevice() {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, kLookInterval, [this] { return stopping_ || lookNow_; });
    lookNow_ = false;
}

bool HidapiHandset::open() {
    hid_device_info* found = api_->enumerate(kCMediaVendor, 0);
    std::string path;
    for (const hid_device_info* d = found; d; d = d->next) {
        if (!d->path || !IsHandsetProduct(d->vendor_id, d->product_id)) {
            continue;
        }
        if (::access(d->path, R_OK | W_OK) != 0 && errno == EACCES) {
            // Said once per device, not at every look.
            if (deniedPath_ != d->path) {
                deniedPath_ = d->path;
                listener_->HandsetProblem(std::string("USB handset found, but ") + d->path +
                                          " may not be opened: install Pelora's udev rule");
            }
            continue;
        }
        path = d->path;
        break;
    }
    api_->freeEnumeration(found);
    if (path.empty()) {
        return false;
    }
    device_ = api_->openPath(path.c_str());
    if (!device_) {
        return false;
    }
    deniedPath_.clear();
    listener_->HandsetPlugged(SoundCardOfHidraw(path));
    return true;
}

bool HidapiHandset::scanStep() {
    auto* device = static_cast<hid_device*>(device_);
    const HandsetOutput out = scanner_.OutputReport(ringing_);
    if (api_->write(device, out.data(), out.size()) < 0) {
        return false;
    }
    std::array<uint8_t, kReadBufferSize> buffer{};
    const int read = api_->readTimeout(device, buffer.data(), buffer.size(), kColumnReadMs);
    if (read < 0) {
        return false;
    }
    if (read == 0) {
        scanner_.Skip();
        return true;
    }
    for (const HandsetEvent& event : scanner_.Feed(std::span(buffer.data(), size_t(read)))) {
        switch (event.kind) {
            case HandsetEventKind::Key:
                listener_->HandsetKey(event.code);
                break;
            case HandsetEventKind::PlaybackMute:
                listener_->HandsetPlaybackMute();
                break;
            case HandsetEventKind::RecordMute:
                listener_->HandsetRecordMute();
                break;
        }
    }
    return true;
}

void HidapiHandset::closeDevice() {
    if (device_) {
        api_->close(static_cast<hid_device*>(device_));
        device_ = nullptr;
    }
    scanner_ = HandsetScanner();
}

}  // namespace pelora::devices
