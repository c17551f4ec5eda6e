#include "devices/hidapihandset.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "devices/fakehidapi.h"

namespace pelora::devices {
namespace {

struct RecordingListener : HandsetListener {
    void HandsetPlugged(const std::string&) override { add("plugged"); }
    void HandsetRemoved() override { add("removed"); }
    void HandsetPlaybackMute() override { add("playback-mute"); }
    void HandsetRecordMute() override { add("record-mute"); }
    void HandsetProblem(const std::string& text) override { add(text); }
    void HandsetKey(int code) override { add("key " + std::to_string(code)); }
    void add(const std::string& notice) {
        {
            const std::lock_guard lock(mutex);
            notices.push_back(notice);
        }
        arrived.notify_all();
    }
    // Waits until count notices have arrived; false after a generous while.
    bool waitFor(size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(10),
                                [&] { return notices.size() >= count; });
    }
    std::vector<std::string> taken() {
        const std::lock_guard lock(mutex);
        return notices;
    }
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> notices;
};

TEST(HidapiHandsetTest, WithoutTheLibraryTheHandsetIsOffAndSaysSoOnce) {
    RecordingListener listener;
    HidapiHandset handset("libhidapi-missing-for-the-test.so.0");
    handset.Register(&listener);
    EXPECT_FALSE(handset.running());
    handset.StartRinger();
    handset.StopRinger();
    handset.DeviceChanged(7, 0);
    handset.Close();
    handset.Register(&listener);  // a restart
    handset.Close();
    const std::vector<std::string> notices = listener.taken();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("USB handset off"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("libhidapi-missing-for-the-test.so.0"), std::string::npos);
}

TEST(HidapiHandsetTest, CloseIsFineWithoutRegister) {
    HidapiHandset handset;
    handset.Close();
    handset.Close();
    EXPECT_FALSE(handset.running());
}

// With the real library and no handset on the machine: the worker looks,
// finds nothing, says nothing and ends on Close, also after a restart.
TEST(HidapiHandsetTest, TheWorkerLooksAndEndsOnClose) {
    RecordingListener listener;
    HidapiHandset handset;
    handset.Register(&listener);
    if (!handset.running()) {
        GTEST_SKIP() << "no hidapi here: " << listener.taken().front();
    }
    handset.DeviceChanged(7, 0);
    handset.StartRinger();
    handset.Close();
    EXPECT_FALSE(handset.running());
    handset.Register(&listener);
    EXPECT_TRUE(handset.running());
    handset.Close();
    EXPECT_TRUE(listener.taken().empty());
}

// The whole way through a stand-in hidapi with a simulated chip: plugging,
// keys found by the column scan, buttons, bad reports, the ringer and a
// handset pulled out in the middle of a read.
// The simulated chip's controls, from the same loaded library the handset
// library uses.
struct SimulatedChip {
    SimulatedChip() : library(::dlopen(FAKE_HIDAPI, RTLD_NOW | RTLD_LOCAL)) {}
    ~SimulatedChip() {
        if (library) {
            ::dlclose(library);
        }
    }
    template <typename F>
    F bind(const char* name) const {
        return reinterpret_cast<F>(::dlsym(library, name));
    }
    void* library;
    decltype(&fakehid_plug) plug = bind<decltype(&fakehid_plug)>("fakehid_plug");
    decltype(&fakehid_hold) hold = bind<decltype(&fakehid_hold)>("fakehid_hold");
    decltype(&fakehid_buttons) buttons = bind<decltype(&fakehid_buttons)>("fakehid_buttons");
    decltype(&fakehid_queue_raw) queueRaw = bind<decltype(&fakehid_queue_raw)>("fakehid_queue_raw");
    decltype(&fakehid_control) control = bind<decltype(&fakehid_control)>("fakehid_control");
};

TEST(HidapiHandsetTest, ASimulatedHandsetIsScannedAndLost) {
    const SimulatedChip chip;
    ASSERT_TRUE(chip.library) << ::dlerror();
    RecordingListener listener;
    HidapiHandset handset(FAKE_HIDAPI);
    handset.Register(&listener);
    ASSERT_TRUE(handset.running());
    chip.plug(true);
    handset.DeviceChanged(7, 0);
    ASSERT_TRUE(listener.waitFor(1));
    chip.hold(1, 1);  // the key with code 6
    ASSERT_TRUE(listener.waitFor(2));
    chip.hold(-1, -1);
    const uint8_t shortReport[] = {0x00, 0x01};
    const uint8_t numbered[] = {0x03, 0x00, 0x01, 0x00, 0x00};
    const std::vector<uint8_t> oversized(64, 0x01);
    chip.queueRaw(shortReport, sizeof shortReport);
    chip.queueRaw(numbered, sizeof numbered);
    chip.queueRaw(oversized.data(), oversized.size());
    chip.buttons(0x04);
    ASSERT_TRUE(listener.waitFor(3));
    chip.buttons(0x00);
    chip.hold(2, 3);  // hash, code 12
    ASSERT_TRUE(listener.waitFor(4));
    chip.hold(-1, -1);

    handset.StartRinger();
    const auto until = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        return done();
    };
    EXPECT_TRUE(until([&chip] { return chip.control() != 0; }));
    handset.StopRinger();
    EXPECT_TRUE(until([&chip] { return chip.control() == 0; }));

    chip.plug(false);
    ASSERT_TRUE(listener.waitFor(5));
    chip.plug(true);
    handset.DeviceChanged(7, 0);
    ASSERT_TRUE(listener.waitFor(6));
    handset.Close();
    chip.plug(false);
    EXPECT_EQ(listener.taken(), (std::vector<std::string>{"plugged", "key 6", "playback-mute",
                                                          "key 12", "removed", "plugged"}));
}

}  // namespace
}  // namespace pelora::devices
