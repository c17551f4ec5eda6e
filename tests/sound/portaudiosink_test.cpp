// PortAudio output on machines without a sound card: each test points ALSA
// at a configuration of its own through ALSA_CONFIG_PATH (ALSA reloads when
// that names another file).
#include <gtest/gtest.h>

#include <QFile>
#include <cstdlib>
#include <optional>
#include <string>

#include "sound/soundplayer.h"
#include "sound/soundsink.h"
#include "support/tempdir.h"

namespace pelora::sound {
namespace {

using namespace std::chrono_literals;
using pelora::test::TempDir;

class AlsaConfig {
public:
    AlsaConfig(const TempDir& dir, const QByteArray& text) {
        const QString path = dir.file(QStringLiteral("alsa.conf"));
        pelora::test::writeBytes(path, text);
        if (const char* old = std::getenv("ALSA_CONFIG_PATH")) {
            old_ = old;
        }
        setenv("ALSA_CONFIG_PATH", QFile::encodeName(path).constData(), 1);
    }
    ~AlsaConfig() {
        if (old_) {
            setenv("ALSA_CONFIG_PATH", old_->c_str(), 1);
        } else {
            unsetenv("ALSA_CONFIG_PATH");
        }
    }
    AlsaConfig(const AlsaConfig&) = delete;
    AlsaConfig& operator=(const AlsaConfig&) = delete;

private:
    std::optional<std::string> old_;
};

const QByteArray kNullDevice = "pcm.!default {\n    type null\n}\n";

// The null device behind a converter that cannot change the rate.
const QByteArray kNullDeviceAt44100 =
    "pcm.!default {\n"
    "    type plug\n"
    "    slave { pcm { type null } rate 44100 }\n"
    "    rate_converter \"none_installed\"\n"
    "}\n";

// Neither a card nor any PCM: PortAudio would abort listing it.
const QByteArray kNothing = "# nothing\n";

TEST(PortAudioSinkTest, NullDeviceOpensWritesAndDrains) {
    TempDir dir;
    AlsaConfig alsa(dir, kNullDevice);
    SinkFactory sinks = PortAudioSinks();
    // The default, and a name no device has, which falls back to it.
    for (const char* name : {"default", "", "No Such Card (hw:9,0)"}) {
        std::unique_ptr<SoundSink> sink = sinks(QString::fromUtf8(name));
        ASSERT_NE(sink, nullptr);
        const std::optional<AudioFormat> format = sink->open({11025, 1});
        ASSERT_TRUE(format.has_value()) << name;
        EXPECT_EQ(*format, (AudioFormat{11025, 1})) << name;
        const std::vector<int16_t> second(11025, 1000);
        EXPECT_TRUE(sink->write(second));
        sink->drain();
        EXPECT_FALSE(sink->write(second));  // closed
    }
    std::unique_ptr<SoundSink> aborted = sinks(QStringLiteral("default"));
    ASSERT_TRUE(aborted->open({48000, 2}).has_value());
    EXPECT_TRUE(aborted->write(std::vector<int16_t>(9600, 0)));
    aborted->abort();
}

TEST(PortAudioSinkTest, DeviceRateWhenTheSoundsRateIsRefused) {
    TempDir dir;
    AlsaConfig alsa(dir, kNullDeviceAt44100);
    std::unique_ptr<SoundSink> sink = PortAudioSinks()(QStringLiteral("default"));
    const std::optional<AudioFormat> format = sink->open({11025, 1});
    ASSERT_TRUE(format.has_value());
    EXPECT_EQ(format->rate, 44100);
    EXPECT_TRUE(sink->write(std::vector<int16_t>(4410 * static_cast<size_t>(format->channels))));
    sink->drain();
}

TEST(PortAudioSinkTest, PlayerPlaysOnTheNullDevice) {
    TempDir dir;
    AlsaConfig alsa(dir, kNullDeviceAt44100);
    SoundPlayer player(PortAudioSinks());
    player.PlayRingback(QStringLiteral("default"));
    EXPECT_TRUE(player.WaitUntilIdle(10s));
    player.Tone(1000, 10000);
    player.Stop();
    EXPECT_TRUE(player.WaitUntilIdle(10s));
}

TEST(PortAudioSinkTest, WithoutAnyDeviceNothingOpens) {
    TempDir dir;
    AlsaConfig alsa(dir, kNothing);
    SinkFactory sinks = PortAudioSinks();
    EXPECT_FALSE(sinks(QStringLiteral("default"))->open({8000, 1}).has_value());
    SoundPlayer player(sinks);
    player.KeyBeep(true);
    EXPECT_TRUE(player.WaitUntilIdle(10s));
}

}  // namespace
}  // namespace pelora::sound
