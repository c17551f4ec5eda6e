#include <gtest/gtest.h>
#include <sndfile.h>

#include <QFile>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "audio/driver.h"
#include "support/tempdir.h"
#include "support/wav.h"

namespace tavox::audio {
namespace {

using pelora::test::powerAt;

using pelora::test::TempDir;

std::string local(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Writes interleaved frames as a WAV file in the given sample format.
void writeWav(const std::string& path, int rate, int channels, int format,
              const std::vector<float>& frames) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(
        sf_writef_float(file, frames.data(), static_cast<sf_count_t>(frames.size()) / channels),
        static_cast<sf_count_t>(frames.size()) / channels);
    sf_close(file);
}

void writeWav16(const std::string& path, int rate, const std::vector<int16_t>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size())),
              static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

struct Wav {
    SF_INFO info{};
    std::vector<int16_t> samples;
};

Wav readWav(const std::string& path) {
    Wav wav;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &wav.info);
    if (file == nullptr) {
        ADD_FAILURE() << "libsndfile cannot read " << path << ": " << sf_strerror(nullptr);
        return wav;
    }
    wav.samples.resize(static_cast<size_t>(wav.info.frames * wav.info.channels));
    sf_readf_short(file, wav.samples.data(), wav.info.frames);
    sf_close(file);
    return wav;
}

size_t signChanges(std::span<const int16_t> samples) {
    size_t changes = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        changes += (samples[i - 1] < 0) != (samples[i] < 0) ? 1 : 0;
    }
    return changes;
}

// Reads count samples through the driver in engine-sized pieces.
std::vector<int16_t> readAll(Driver& driver, size_t count, size_t piece = 160) {
    std::vector<int16_t> all;
    std::vector<int16_t> buffer(piece);
    while (all.size() < count) {
        bool failed = true;
        EXPECT_EQ(driver.read(buffer, &failed), piece);
        EXPECT_FALSE(failed);
        all.insert(all.end(), buffer.begin(), buffer.end());
    }
    all.resize(count);
    return all;
}

TEST(FileDriverTest, ListsOneInputAndOneOutput) {
    auto driver = makeFileDriver("", "");
    const std::vector<DeviceInfo> devices = driver->devices();
    ASSERT_EQ(devices.size(), 2u);
    using namespace capability;
    EXPECT_EQ(devices[0].capabilities, kInput | kDefaultInput);
    EXPECT_EQ(devices[1].capabilities, kOutput | kRing | kDefaultOutput | kDefaultRing);
    EXPECT_NE(devices[0].devId, devices[1].devId);
    EXPECT_FALSE(devices[0].name.empty());
    EXPECT_FALSE(devices[1].name.empty());

    int input = -1;
    int output = -1;
    int ring = -1;
    driver->selectedDevices(input, output, ring);
    EXPECT_EQ(input, devices[0].devId);
    EXPECT_EQ(output, devices[1].devId);
    EXPECT_EQ(ring, devices[1].devId);
    driver->selectDevices(devices[0].devId, devices[1].devId, devices[0].devId);
    driver->selectedDevices(input, output, ring);
    EXPECT_EQ(ring, devices[0].devId);
}

TEST(FileDriverTest, ListsANamedExtraDeviceForEveryUse) {
    auto driver = makeFileDriver("", "", "Desk Phone: USB Audio (hw:1,0)");
    const std::vector<DeviceInfo> devices = driver->devices();
    ASSERT_EQ(devices.size(), 3u);
    using namespace capability;
    EXPECT_EQ(devices[2].name, "Desk Phone: USB Audio (hw:1,0)");
    EXPECT_EQ(devices[2].capabilities, kInput | kOutput | kRing);
    EXPECT_NE(devices[2].devId, devices[0].devId);
    EXPECT_NE(devices[2].devId, devices[1].devId);
}

// One second of 1 kHz at 16 kHz in stereo, louder on the left: the driver
// gives one second at 8 kHz of the channels' average, then silence.
TEST(FileDriverTest, ReadsAStereo16kHzFileAs8kHzMono) {
    TempDir dir;
    const std::string in = local(dir.file("tone.wav"));
    std::vector<float> frames;
    for (int i = 0; i < 16000; ++i) {
        const double value = std::sin(2.0 * std::numbers::pi * 1000.0 * i / 16000.0);
        frames.push_back(static_cast<float>(0.6 * value));
        frames.push_back(static_cast<float>(0.2 * value));
    }
    writeWav(in, 16000, 2, SF_FORMAT_PCM_16, frames);

    auto driver = makeFileDriver(in, "");
    ASSERT_TRUE(driver->start());
    EXPECT_TRUE(driver->running());
    const std::vector<int16_t> heard = readAll(*driver, 16000);

    size_t end = 0;
    for (size_t i = 0; i < heard.size(); ++i) {
        if (std::abs(heard[i]) > 100) {
            end = i + 1;
        }
    }
    EXPECT_NEAR(static_cast<double>(end), 8000.0, 20.0);
    for (size_t i = 8100; i < heard.size(); ++i) {
        ASSERT_EQ(heard[i], 0) << "at " << i;
    }

    const std::span<const int16_t> middle = std::span(heard).subspan(1000, 6000);
    const double atTone = powerAt(middle, 1000.0, 8000);
    EXPECT_GT(atTone, 1000.0 * powerAt(middle, 500.0, 8000));
    EXPECT_GT(atTone, 1000.0 * powerAt(middle, 2000.0, 8000));
    // 1 kHz crosses zero 2000 times a second: 1500 times in 0.75 s.
    EXPECT_NEAR(static_cast<double>(signChanges(middle)), 1500.0, 4.0);
    double sum = 0.0;
    for (int16_t sample : middle) {
        sum += static_cast<double>(sample) * sample;
    }
    // The average of 0.6 and 0.2 is 0.4 of full scale, RMS 0.4 / sqrt(2).
    EXPECT_NEAR(std::sqrt(sum / static_cast<double>(middle.size())),
                0.4 * 32768.0 / std::numbers::sqrt2, 0.02 * 0.4 * 32768.0);
    driver->stop();
    EXPECT_FALSE(driver->running());
}

TEST(FileDriverTest, Reads8kHzMono16BitUnchanged) {
    TempDir dir;
    const std::string in = local(dir.file("speech.wav"));
    std::vector<int16_t> expected;
    for (int i = 0; i < 1000; ++i) {
        expected.push_back(static_cast<int16_t>((i * 7919) % 65536 - 32768));
    }
    expected[3] = 32767;
    writeWav16(in, 8000, expected);

    auto driver = makeFileDriver(in, "");
    ASSERT_TRUE(driver->start());
    std::vector<int16_t> heard = readAll(*driver, 1200, 333);
    EXPECT_EQ(std::vector<int16_t>(heard.begin(), heard.begin() + 1000), expected);
    EXPECT_EQ(std::vector<int16_t>(heard.begin() + 1000, heard.end()), std::vector<int16_t>(200));
}

TEST(FileDriverTest, ReadsFloatFilesAtOtherRates) {
    TempDir dir;
    const std::string in = local(dir.file("float.wav"));
    std::vector<float> frames;
    for (int i = 0; i < 11025; ++i) {
        frames.push_back(
            static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * i / 44100.0)));
    }
    writeWav(in, 44100, 1, SF_FORMAT_FLOAT, frames);

    auto driver = makeFileDriver(in, "");
    ASSERT_TRUE(driver->start());
    const std::vector<int16_t> heard = readAll(*driver, 4000, 7);
    int16_t peak = 0;
    size_t end = 0;
    for (size_t i = 0; i < heard.size(); ++i) {
        peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(heard[i])));
        if (std::abs(heard[i]) > 100) {
            end = i + 1;
        }
    }
    // A quarter second; float samples scaled to 16 bits, not truncated.
    EXPECT_NEAR(static_cast<double>(end), 2000.0, 20.0);
    EXPECT_NEAR(peak, 16384, 800);
}

TEST(FileDriverTest, WritesWhatIsHeardAs8kHzMono16Bit) {
    TempDir dir;
    const std::string out = local(dir.file("heard.wav"));
    auto driver = makeFileDriver("", out);
    ASSERT_TRUE(driver->start());

    std::vector<int16_t> written;
    for (int i = 0; i < 4321; ++i) {
        written.push_back(static_cast<int16_t>((i * 40503) % 65536 - 32768));
    }
    written[10] = 32767;
    written[11] = -32768;
    size_t done = 0;
    for (size_t piece = 1; done < written.size(); piece = piece * 5 % 320 + 1) {
        const size_t count = std::min(piece, written.size() - done);
        driver->write(std::span(written).subspan(done, count));
        done += count;
    }
    driver->stop();
    driver->write(written);  // after stop: ignored

    const Wav wav = readWav(out);
    EXPECT_EQ(wav.info.samplerate, 8000);
    EXPECT_EQ(wav.info.channels, 1);
    EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(wav.samples, written);
}

TEST(FileDriverTest, OutputIsCompleteWhenTheDriverIsDestroyedRunning) {
    TempDir dir;
    const std::string out = local(dir.file("heard.wav"));
    const std::vector<int16_t> written(800, 1234);
    {
        auto driver = makeFileDriver("", out);
        ASSERT_TRUE(driver->start());
        driver->write(written);
    }
    const Wav wav = readWav(out);
    EXPECT_EQ(wav.info.samplerate, 8000);
    EXPECT_EQ(wav.samples, written);
}

TEST(FileDriverTest, MissingOrUnreadableInputFailsToStart) {
    TempDir dir;
    const std::string out = local(dir.file("heard.wav"));
    auto missing = makeFileDriver(local(dir.file("absent.wav")), out);
    EXPECT_FALSE(missing->start());
    EXPECT_FALSE(missing->running());
    EXPECT_FALSE(QFile::exists(dir.file("heard.wav")));

    pelora::test::writeBytes(dir.file("garbage.wav"), QByteArray("RIFF but not really audio"));
    auto garbage = makeFileDriver(local(dir.file("garbage.wav")), "");
    EXPECT_FALSE(garbage->start());
    EXPECT_FALSE(garbage->running());
    std::vector<int16_t> buffer(160);
    EXPECT_EQ(garbage->read(buffer), 0u);
}

TEST(FileDriverTest, UnwritableOutputFailsToStart) {
    TempDir dir;
    auto driver = makeFileDriver("", local(dir.file("no/such/folder/heard.wav")));
    EXPECT_FALSE(driver->start());
    EXPECT_FALSE(driver->running());
}

TEST(FileDriverTest, EmptyPathsMeanSilenceAndNowhere) {
    auto driver = makeFileDriver("", "");
    std::vector<int16_t> buffer(160, 99);
    EXPECT_EQ(driver->read(buffer), 0u);  // not started
    ASSERT_TRUE(driver->start());
    bool failed = true;
    EXPECT_EQ(driver->read(buffer, &failed), 160u);
    EXPECT_FALSE(failed);
    EXPECT_EQ(buffer, std::vector<int16_t>(160));
    driver->write(buffer);
    driver->stop();
    EXPECT_FALSE(driver->running());
}

TEST(FileDriverTest, RestartPlaysTheInputAgain) {
    TempDir dir;
    const std::string in = local(dir.file("short.wav"));
    writeWav(in, 8000, 1, SF_FORMAT_PCM_16, std::vector<float>(100, 0.25f));
    auto driver = makeFileDriver(in, "");
    ASSERT_TRUE(driver->start());
    EXPECT_EQ(readAll(*driver, 200)[50], 8192);
    ASSERT_TRUE(driver->start());
    EXPECT_EQ(readAll(*driver, 200)[50], 8192);
}

}  // namespace
}  // namespace tavox::audio
