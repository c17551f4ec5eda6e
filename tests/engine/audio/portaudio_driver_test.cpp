// The PortAudio driver on machines without a sound card. Each test points
// ALSA at a configuration of its own through ALSA_CONFIG_PATH; ALSA reloads
// when that names another file, so the tests also work in one process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/driver.h"
#include "support/tempdir.h"

namespace tavox::audio {
namespace {

using namespace std::chrono_literals;
using pelora::test::TempDir;

// Sets an environment variable for one test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Collects what is written to stderr (file descriptor 2, as ALSA and JACK
// write) until finish().
class StderrCapture {
public:
    explicit StderrCapture(const QString& path) : path_(path) {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int file =
            open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (file >= 0) {
            dup2(file, STDERR_FILENO);
            close(file);
        }
    }
    ~StderrCapture() { finish(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string finish() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
        return pelora::test::readBytes(path_).toStdString();
    }

private:
    QString path_;
    int saved_ = -1;
};

// An ALSA configuration for one test.
class AlsaConfig {
public:
    AlsaConfig(const TempDir& dir, const QByteArray& text)
        : path_(write(dir, text)), env_("ALSA_CONFIG_PATH", path_) {}

private:
    static std::string write(const TempDir& dir, const QByteArray& text) {
        pelora::test::writeBytes(dir.file("alsa.conf"), text);
        return QFile::encodeName(dir.file("alsa.conf")).toStdString();
    }

    std::string path_;
    ScopedEnv env_;
};

// Only ALSA's null device, as the default.
const QByteArray kNullDevice = "pcm.!default {\n    type null\n}\n";

// A null device behind a converter that cannot change the rate: 44.1 kHz
// only, so that the driver has to resample.
const QByteArray kNullDeviceAt44100 =
    "pcm.!default {\n"
    "    type plug\n"
    "    slave { pcm { type null } rate 44100 }\n"
    "    rate_converter \"none_installed\"\n"
    "}\n";

const DeviceInfo* findDefault(const std::vector<DeviceInfo>& devices, int bit) {
    for (const DeviceInfo& device : devices) {
        if ((device.capabilities & bit) != 0) {
            return &device;
        }
    }
    return nullptr;
}

void expectConsistent(const std::vector<DeviceInfo>& devices) {
    using namespace capability;
    std::set<int> ids;
    int defaultInputs = 0;
    int defaultOutputs = 0;
    for (const DeviceInfo& device : devices) {
        EXPECT_TRUE(ids.insert(device.devId).second) << "devId twice: " << device.devId;
        const int caps = device.capabilities;
        EXPECT_EQ((caps & kOutput) != 0, (caps & kRing) != 0) << device.name;
        EXPECT_EQ((caps & kDefaultOutput) != 0, (caps & kDefaultRing) != 0) << device.name;
        if ((caps & kDefaultInput) != 0) {
            EXPECT_NE(caps & kInput, 0) << device.name;
            ++defaultInputs;
        }
        if ((caps & kDefaultOutput) != 0) {
            EXPECT_NE(caps & kOutput, 0) << device.name;
            ++defaultOutputs;
        }
    }
    EXPECT_LE(defaultInputs, 1);
    EXPECT_LE(defaultOutputs, 1);
}

TEST(PortAudioDriverTest, ListsTheHostsDevicesQuietly) {
    TempDir dir;
    StderrCapture errors(dir.file("stderr.txt"));
    {
        auto driver = makePortAudioDriver();
        ASSERT_NE(driver, nullptr);
        const std::vector<DeviceInfo> devices = driver->devices();
        expectConsistent(devices);
        if (devices.empty()) {
            EXPECT_FALSE(driver->start());
            EXPECT_FALSE(driver->running());
        }
    }
    EXPECT_EQ(errors.finish(), "");
}

TEST(PortAudioDriverTest, WithoutDevicesStartFails) {
    TempDir dir;
    AlsaConfig alsa(dir, "pcm.!default {\n    type hw\n    card 99\n}\n");
    StderrCapture errors(dir.file("stderr.txt"));
    {
        auto driver = makePortAudioDriver();
        ASSERT_NE(driver, nullptr);
        if (!driver->devices().empty()) {
            errors.finish();
            GTEST_SKIP() << "this host has sound devices outside ALSA (JACK or OSS)";
        }
        int input = 0;
        int output = 0;
        int ring = 0;
        driver->selectedDevices(input, output, ring);
        EXPECT_LT(input, 0);
        EXPECT_LT(output, 0);
        EXPECT_FALSE(driver->start());
        EXPECT_FALSE(driver->running());
        driver->selectDevices(0, 0, 0);
        EXPECT_FALSE(driver->start());
        std::vector<int16_t> buffer(160);
        bool failed = true;
        EXPECT_EQ(driver->read(buffer, &failed), 0u);
        EXPECT_FALSE(failed);
        driver->write(buffer);
        driver->stop();
    }
    EXPECT_EQ(errors.finish(), "");
}

// PortAudio 19.6 aborts while listing an ALSA without any card or PCM name;
// the driver must decline instead.
TEST(PortAudioDriverTest, AlsaWithoutAnyPcmDoesNotAbort) {
    TempDir dir;
    AlsaConfig alsa(dir, "# nothing at all\n");
    StderrCapture errors(dir.file("stderr.txt"));
    {
        auto driver = makePortAudioDriver();
        if (driver != nullptr) {
            driver->devices();
        }
    }
    EXPECT_EQ(errors.finish(), "");
}

TEST(PortAudioDriverTest, NullDeviceStartsReadsWritesAndStops) {
    TempDir dir;
    AlsaConfig alsa(dir, kNullDevice);
    StderrCapture errors(dir.file("stderr.txt"));
    {
        auto driver = makePortAudioDriver();
        ASSERT_NE(driver, nullptr);
        const std::vector<DeviceInfo> devices = driver->devices();
        expectConsistent(devices);
        const DeviceInfo* input = findDefault(devices, capability::kDefaultInput);
        const DeviceInfo* output = findDefault(devices, capability::kDefaultOutput);
        ASSERT_NE(input, nullptr);
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(input->name, "default");
        // The null device does both directions and is the default for both.
        EXPECT_EQ(input->capabilities, 63);
        int selectedInput = -1;
        int selectedOutput = -1;
        int selectedRing = -1;
        driver->selectedDevices(selectedInput, selectedOutput, selectedRing);
        EXPECT_EQ(selectedInput, input->devId);
        EXPECT_EQ(selectedOutput, output->devId);
        EXPECT_EQ(selectedRing, output->devId);

        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(driver->start());
            EXPECT_TRUE(driver->running());
            std::vector<int16_t> buffer(160);
            bool failed = true;
            EXPECT_LE(driver->read(buffer, &failed), buffer.size());
            EXPECT_FALSE(failed);
            const std::vector<int16_t> tone(1600, 5000);
            for (int i = 0; i < 5; ++i) {
                driver->write(tone);
                std::this_thread::sleep_for(20ms);
                const size_t got = driver->read(buffer, &failed);
                EXPECT_LE(got, buffer.size());
                EXPECT_FALSE(failed);
            }
            driver->stop();
            EXPECT_FALSE(driver->running());
            EXPECT_EQ(driver->read(buffer, &failed), 0u);
        }
    }
    EXPECT_EQ(errors.finish(), "");
}

// The device takes only 44.1 kHz, so the driver converts both ways. ALSA's
// null device runs its callbacks as fast as they return, not in real time, so
// the capture ring is always full. What it records is not silence but
// whatever PortAudio's buffer held, so only the amount is checked.
TEST(PortAudioDriverTest, ResamplesADeviceThatRefuses8kHz) {
    TempDir dir;
    AlsaConfig alsa(dir, kNullDeviceAt44100);
    StderrCapture errors(dir.file("stderr.txt"));
    {
        auto driver = makePortAudioDriver();
        ASSERT_NE(driver, nullptr);
        ASSERT_FALSE(driver->devices().empty());
        ASSERT_TRUE(driver->start());
        std::vector<int16_t> buffer(160);
        size_t total = 0;
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(10ms);
            bool failed = true;
            const size_t got = driver->read(buffer, &failed);
            EXPECT_FALSE(failed);
            EXPECT_LE(got, buffer.size());
            total += got;
            driver->write(std::vector<int16_t>(160, 3000));
        }
        EXPECT_GT(total, 0u);
        driver->stop();
    }
    EXPECT_EQ(errors.finish(), "");
}

TEST(PortAudioDriverTest, UnknownDeviceFailsAndLeavesNothingOpen) {
    TempDir dir;
    AlsaConfig alsa(dir, kNullDevice);
    StderrCapture errors(dir.file("stderr.txt"));
    {
        auto driver = makePortAudioDriver();
        ASSERT_NE(driver, nullptr);
        int input = -1;
        int output = -1;
        int ring = -1;
        driver->selectedDevices(input, output, ring);
        ASSERT_GE(input, 0);
        ASSERT_GE(output, 0);

        driver->selectDevices(42, output, ring);
        EXPECT_FALSE(driver->start());
        EXPECT_FALSE(driver->running());
        // The input opens, the output does not: the input is closed again.
        driver->selectDevices(input, 42, ring);
        EXPECT_FALSE(driver->start());
        EXPECT_FALSE(driver->running());

        // Negative means the default device.
        driver->selectDevices(-1, -1, -1);
        EXPECT_TRUE(driver->start());
        driver->stop();
        driver->selectDevices(input, output, ring);
        EXPECT_TRUE(driver->start());
    }
    EXPECT_EQ(errors.finish(), "");
}

TEST(PortAudioDriverTest, LatencyFromTheEnvironment) {
    TempDir dir;
    AlsaConfig alsa(dir, kNullDevice);
    auto driver = makePortAudioDriver();
    ASSERT_NE(driver, nullptr);
    for (const char* value : {"40", "12.5", "0", "-5", "soon"}) {
        ScopedEnv latency("PA_MIN_LATENCY_MSEC", value);
        EXPECT_TRUE(driver->start()) << value;
        driver->stop();
    }
}

}  // namespace
}  // namespace tavox::audio
