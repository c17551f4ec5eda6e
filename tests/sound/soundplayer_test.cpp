#include "sound/soundplayer.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <QDir>
#include <QFile>
#include <future>

#include "sound/fixtures.h"
#include "support/tempdir.h"
#include "support/wav.h"

namespace pelora::sound {
namespace {

using namespace std::chrono_literals;
using pelora::test::TempDir;
using test::Sine;

constexpr auto kWait = 10s;

class SoundPlayerTest : public ::testing::Test {
protected:
    std::shared_ptr<Recording> recording_ = std::make_shared<Recording>();
    TempDir dir_;
};

TEST_F(SoundPlayerTest, WaveFileReachesTheDeviceInItsFormat) {
    const AudioFormat format{8000, 1};
    const std::vector<int16_t> frames = Sine(440, format, 4000);
    ASSERT_TRUE(test::WriteWave(dir_.file("a.wav"), format, SF_FORMAT_PCM_16, frames));
    SoundPlayer player(MemorySinks(recording_));
    player.PlayWaveFile(dir_.file("a.wav"), QStringLiteral("Card A"));
    ASSERT_TRUE(player.WaitUntilIdle(kWait));
    const auto playbacks = recording_->playbacks();
    ASSERT_EQ(playbacks.size(), 1u);
    EXPECT_EQ(playbacks[0].device, "Card A");
    EXPECT_EQ(playbacks[0].format, format);
    EXPECT_EQ(playbacks[0].samples, frames);
    EXPECT_TRUE(playbacks[0].drained);
    EXPECT_FALSE(playbacks[0].aborted);
}

// A device that takes only its own rate and channels gets the sound
// converted, to the frame.
TEST_F(SoundPlayerTest, EachKindOfSoundIsConvertedForTheDevice) {
    const QString mp3 = dir_.file("a.mp3");
    ASSERT_TRUE(test::WriteMp3(mp3, {22050, 1}, Sine(1000, {22050, 1}, 22050)));
    struct Case {
        const char* what;
        std::function<void(SoundPlayer&)> play;
        size_t framesAt48k;
        double frequency;
    };
    const Case cases[] = {
        {"ringback", [](SoundPlayer& p) { p.PlayRingback("default"); },
         (11160 * 48000 + 11025 / 2) / 11025, 440},
        {"mp3", [&](SoundPlayer& p) { p.PlayMp3File(mp3); }, 48000, 1000},
        {"tone", [](SoundPlayer& p) { p.Tone(1000, 500); }, 24000, 1000},
        {"key beep", [](SoundPlayer& p) { p.KeyBeep(true); }, 720, 2000},
    };
    for (const Case& c : cases) {
        auto recording = std::make_shared<Recording>();
        SoundPlayer player(MemorySinks(recording, {48000, 2}));
        c.play(player);
        ASSERT_TRUE(player.WaitUntilIdle(kWait)) << c.what;
        const auto playbacks = recording->playbacks();
        ASSERT_EQ(playbacks.size(), 1u) << c.what;
        EXPECT_EQ(playbacks[0].format, (AudioFormat{48000, 2}));
        EXPECT_EQ(playbacks[0].samples.size(), c.framesAt48k * 2) << c.what;
        EXPECT_TRUE(playbacks[0].drained) << c.what;
        const double strongest =
            test::StrongestOf(playbacks[0].samples, 2, 48000, {440, 480, 1000, 2000});
        if (c.frequency == 440) {
            EXPECT_TRUE(strongest == 440 || strongest == 480) << strongest;
        } else {
            EXPECT_EQ(strongest, c.frequency) << c.what;
        }
    }
}

TEST_F(SoundPlayerTest, MidiFileIsRenderedWithTheSoundfont) {
    if (DefaultSoundfont().isEmpty()) {
        GTEST_SKIP() << "no General MIDI soundfont installed";
    }
    pelora::test::writeBytes(dir_.file("a.mid"), test::MidiFile(0.5, 1.0));
    {
        SoundPlayer player(MemorySinks(recording_));
        player.PlayMidiFile(dir_.file("a.mid"), QStringLiteral("ring card"));
        ASSERT_TRUE(player.WaitUntilIdle(kWait));
    }
    {
        // Without the soundfont nothing plays.
        SoundPlayer player(MemorySinks(recording_), dir_.file("none.sf2"));
        player.PlayMidiFile(dir_.file("a.mid"));
        ASSERT_TRUE(player.WaitUntilIdle(kWait));
    }
    const auto playbacks = recording_->playbacks();
    ASSERT_EQ(playbacks.size(), 1u);
    EXPECT_EQ(playbacks[0].device, "ring card");
    EXPECT_EQ(playbacks[0].format, (AudioFormat{44100, 2}));
    EXPECT_GE(playbacks[0].samples.size(), 44100u * 2);
    EXPECT_TRUE(playbacks[0].drained);
}

TEST_F(SoundPlayerTest, RepeatedMidiFileSoundsTheSameAndFollowsItsChanges) {
    if (DefaultSoundfont().isEmpty()) {
        GTEST_SKIP() << "no General MIDI soundfont installed";
    }
    const QString path = dir_.file("ring.mid");
    pelora::test::writeBytes(path, test::MidiFile(0.5, 1.0));
    SoundPlayer player(MemorySinks(recording_));
    for (int pass = 0; pass < 2; ++pass) {
        player.PlayMidiFile(path);
        ASSERT_TRUE(player.WaitUntilIdle(kWait));
    }
    // A new ring file (a later modification time) is heard, not the old one.
    pelora::test::writeBytes(path, test::MidiFile(1.5, 2.0));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(60),
                                 QFileDevice::FileModificationTime));
    file.close();
    player.PlayMidiFile(path);
    ASSERT_TRUE(player.WaitUntilIdle(kWait));
    const auto playbacks = recording_->playbacks();
    ASSERT_EQ(playbacks.size(), 3u);
    EXPECT_EQ(playbacks[0].samples, playbacks[1].samples);
    EXPECT_GT(playbacks[2].samples.size(), playbacks[1].samples.size());
}

TEST_F(SoundPlayerTest, BadFilesPlayNothing) {
    pelora::test::writeBytes(dir_.file("text.wav"), "no sound here");
    pelora::test::writeBytes(dir_.file("text.mp3"), "no sound here");
    pelora::test::writeBytes(dir_.file("text.mid"), "no sound here");
    SoundPlayer player(MemorySinks(recording_));
    player.PlayWaveFile(dir_.file("missing.wav"), "default");
    player.PlayWaveFile(dir_.file("text.wav"), "default");
    player.PlayMp3File(dir_.file("missing.mp3"));
    player.PlayMp3File(dir_.file("text.mp3"));
    player.PlayMidiFile(dir_.file("missing.mid"));
    player.PlayMidiFile(dir_.file("text.mid"));
    player.PlayWaveFile(QString(), "default");
    player.Tone(0, 100);
    player.KeyBeep(false);
    ASSERT_TRUE(player.WaitUntilIdle(kWait));
    // Each request replaced the one before; none of them sounded.
    EXPECT_EQ(recording_->count(), 0u);
    EXPECT_FALSE(player.Busy());
}

// An output that refuses to open, or fails while it plays.
class BrokenSink final : public SoundSink {
public:
    BrokenSink(bool opens, std::atomic<int>& writes) : opens_(opens), writes_(writes) {}
    std::optional<AudioFormat> open(AudioFormat wanted) override {
        return opens_ ? std::optional(wanted) : std::nullopt;
    }
    bool write(std::span<const int16_t>) override {
        writes_.fetch_add(1);
        return false;
    }
    void drain() override { ADD_FAILURE() << "drained a failed output"; }
    void abort() override {}

private:
    bool opens_;
    std::atomic<int>& writes_;
};

TEST_F(SoundPlayerTest, DeviceThatCannotPlayIsNoProblem) {
    std::atomic<int> writes{0};
    for (int kind = 0; kind < 3; ++kind) {
        SoundPlayer player([&, kind](const QString&) -> std::unique_ptr<SoundSink> {
            if (kind == 0) {
                return nullptr;  // no such device
            }
            return std::make_unique<BrokenSink>(kind == 2, writes);
        });
        player.Tone(1000, 1000);
        EXPECT_TRUE(player.WaitUntilIdle(kWait)) << kind;
    }
    // The failed output got one write, not the whole second of tone.
    EXPECT_EQ(writes.load(), 1);
}

// An output as slow as a sound card: 5 ms for each block of about 21 ms.
constexpr MemorySinkOptions kPaced{0, 0, 5ms};

TEST_F(SoundPlayerTest, NewPlaybackCutsOffThePreviousOne) {
    SoundPlayer player(MemorySinks(recording_, kPaced));
    player.Tone(700, 10000, QStringLiteral("first"));
    while (recording_->count() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    player.KeyBeep(true, QStringLiteral("second"));
    ASSERT_TRUE(player.WaitUntilIdle(kWait));
    const auto playbacks = recording_->playbacks();
    ASSERT_EQ(playbacks.size(), 2u);
    EXPECT_EQ(playbacks[0].device, "first");
    EXPECT_TRUE(playbacks[0].aborted);
    EXPECT_LT(playbacks[0].samples.size(), 480000u / 2);
    EXPECT_EQ(playbacks[1].device, "second");
    EXPECT_TRUE(playbacks[1].drained);
    EXPECT_EQ(playbacks[1].samples.size(), 720u);
}

TEST_F(SoundPlayerTest, StopEndsTheSound) {
    SoundPlayer player(MemorySinks(recording_, kPaced));
    player.Tone(700, 10000);
    while (recording_->count() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(player.Busy());
    player.Stop();
    ASSERT_TRUE(player.WaitUntilIdle(kWait));
    const auto playbacks = recording_->playbacks();
    ASSERT_EQ(playbacks.size(), 1u);
    EXPECT_TRUE(playbacks[0].aborted);
    EXPECT_LT(playbacks[0].samples.size(), 480000u / 2);
    player.Stop();  // nothing to stop
    EXPECT_FALSE(player.Busy());
}

TEST_F(SoundPlayerTest, RingBurstStopsBeforeItsNextPair) {
    SoundPlayer player(MemorySinks(recording_, kPaced));
    std::atomic<bool> ringing{true};
    std::atomic<int> pairs{0};
    player.RingBurst(QStringLiteral("default"), [&] {
        // Ringing ends once the third pair has begun.
        if (pairs.load() == 3) {
            ringing.store(false);
        }
        if (!ringing.load()) {
            return false;
        }
        pairs.fetch_add(1);
        return true;
    });
    ASSERT_TRUE(player.WaitUntilIdle(kWait));
    const auto playbacks = recording_->playbacks();
    ASSERT_EQ(playbacks.size(), 1u);
    EXPECT_TRUE(playbacks[0].drained);
    EXPECT_EQ(playbacks[0].samples.size(), 3u * 2 * kBurstToneMs * kToneRate / 1000);
}

// The caller's thread never waits for the device, even one that hangs.
TEST_F(SoundPlayerTest, CallsReturnWhileTheDeviceHangs) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> opened{0};
    auto recording = recording_;
    SoundPlayer player([&, released, recording](const QString& device) {
        opened.fetch_add(1);
        released.wait();
        return std::make_unique<MemorySink>(recording, device, MemorySinkOptions{});
    });
    player.Tone(1000, 50);
    while (opened.load() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    const auto start = std::chrono::steady_clock::now();
    player.KeyBeep(true);
    player.PlayRingback("default");
    player.Stop();
    player.Tone(440, 20);
    EXPECT_TRUE(player.Busy());
    EXPECT_FALSE(player.WaitUntilIdle(20ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    release.set_value();
    ASSERT_TRUE(player.WaitUntilIdle(kWait));
    // The first tone was overtaken while its device hung; the last request
    // is the one heard.
    const auto playbacks = recording_->playbacks();
    ASSERT_EQ(playbacks.size(), 2u);
    EXPECT_TRUE(playbacks[0].aborted);
    EXPECT_TRUE(playbacks[0].samples.empty());
    EXPECT_EQ(playbacks[1].samples.size(), 20u * kToneRate / 1000);
}

TEST_F(SoundPlayerTest, GainScalesTheSamples) {
    SoundPlayer player(MemorySinks(recording_));
    const AudioFormat format{8000, 1};
    ASSERT_TRUE(test::WriteWave(dir_.file("a.wav"), format, SF_FORMAT_PCM_16,
                                {1000, -2000, 32767, -32768, 3}));
    player.SetGain(0.5f);
    player.PlayWaveFile(dir_.file("a.wav"), "default");
    ASSERT_TRUE(player.WaitUntilIdle(kWait));
    player.SetGain(7.0f);  // no louder than the file
    player.PlayWaveFile(dir_.file("a.wav"), "default");
    ASSERT_TRUE(player.WaitUntilIdle(kWait));
    player.SetGain(0.0f);
    player.PlayWaveFile(dir_.file("a.wav"), "default");
    ASSERT_TRUE(player.WaitUntilIdle(kWait));
    const auto playbacks = recording_->playbacks();
    ASSERT_EQ(playbacks.size(), 3u);
    EXPECT_EQ(playbacks[0].samples, (std::vector<int16_t>{500, -1000, 16384, -16384, 2}));
    EXPECT_EQ(playbacks[1].samples, (std::vector<int16_t>{1000, -2000, 32767, -32768, 3}));
    EXPECT_EQ(playbacks[2].samples, (std::vector<int16_t>(5, 0)));
}

TEST_F(SoundPlayerTest, WavFileSinkWritesWhatWouldBeHeard) {
    const QString path = dir_.file("heard.wav");
    SoundPlayer player([path](const QString&) { return std::make_unique<WavFileSink>(path); });
    player.Tone(1000, 100);
    ASSERT_TRUE(player.WaitUntilIdle(kWait));
    int rate = 0;
    const std::vector<int16_t> heard = pelora::test::readWav(path.toStdString(), &rate);
    EXPECT_EQ(rate, kToneRate);
    auto tone = MakeTone(1000, 100);
    EXPECT_EQ(heard, test::ReadAll(*tone));
    // A folder that does not exist cannot take a file: no sound, no crash.
    SoundPlayer nowhere(
        [this](const QString&) { return std::make_unique<WavFileSink>(dir_.file("no/x.wav")); });
    nowhere.Tone(1000, 100);
    EXPECT_TRUE(nowhere.WaitUntilIdle(kWait));
    EXPECT_FALSE(QFile::exists(dir_.file("no/x.wav")));
}

TEST_F(SoundPlayerTest, RingFileIsWrittenOnceWhenMissing) {
    const QString written = InstallRingFile(dir_.path());
    EXPECT_EQ(written, QDir(dir_.path()).filePath("ringin.mid"));
    EXPECT_EQ(pelora::test::readBytes(written), pelora::test::readBytes(kRingResource));
    EXPECT_FALSE(pelora::test::readBytes(written).isEmpty());
    EXPECT_EQ(QFile::permissions(written) & ~(QFile::ReadUser | QFile::WriteUser),
              QFile::ReadOwner | QFile::WriteOwner);
    // The user's own ring file stays.
    pelora::test::writeBytes(written, "my own ring");
    EXPECT_EQ(InstallRingFile(dir_.path()), written);
    EXPECT_EQ(pelora::test::readBytes(written), "my own ring");
    // A folder that cannot be written.
    EXPECT_EQ(InstallRingFile(dir_.file("missing/deeper")), QString());
}

}  // namespace
}  // namespace pelora::sound
