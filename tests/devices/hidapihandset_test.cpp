#include "devices/hidapihandset.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace pelora::devices {
namespace {

struct RecordingListener : HandsetListener {
    void HandsetPlugged(const std::string&) override { add("plugged"); }
    void HandsetRemoved() override { add("removed"); }
    void HandsetKey(int) override { add("key"); }
    void HandsetPlaybackMute() override { add("playback-mute"); }
    void HandsetRecordMute() override { add("record-mute"); }
    void HandsetProblem(const std::string& text) override { add(text); }
    void add(const std::string& notice) {
        const std::lock_guard lock(mutex);
        notices.push_back(notice);
    }
    std::vector<std::string> taken() {
        const std::lock_guard lock(mutex);
        return notices;
    }
    std::mutex mutex;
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

}  // namespace
}  // namespace pelora::devices
