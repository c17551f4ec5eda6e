#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "sound/fixtures.h"
#include "sound/soundplayer.h"
#include "sound/soundsource.h"
#include "support/tempdir.h"

namespace pelora::sound {
namespace {

using pelora::test::TempDir;
using test::ReadAll;

constexpr size_t kRate = 44100;

class MidiSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        soundfont_ = DefaultSoundfont();
        if (soundfont_.isEmpty()) {
            GTEST_SKIP() << "no General MIDI soundfont installed";
        }
    }

    // Frames rendered from a MIDI file, or nothing when it does not open.
    std::optional<std::vector<int16_t>> render(const QByteArray& midi) {
        const QString path = dir_.file(QStringLiteral("tune.mid"));
        pelora::test::writeBytes(path, midi);
        auto source = OpenMidiFile(path, soundfont_);
        if (!source) {
            return std::nullopt;
        }
        EXPECT_EQ(source->format(), (AudioFormat{44100, 2}));
        return ReadAll(*source, 500);
    }

    QString soundfont_;
    TempDir dir_;
};

size_t peak(const std::vector<int16_t>& samples, size_t fromFrame, size_t toFrame) {
    int peak = 0;
    for (size_t i = fromFrame * 2; i < std::min(toFrame * 2, samples.size()); ++i) {
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    }
    return static_cast<size_t>(peak);
}

// The sound lasts as long as the track, plus the release of the last
// notes, which is the same for the same note.
TEST_F(MidiSourceTest, LastsAsLongAsTheTrack) {
    struct Case {
        double note;
        double track;
    };
    // The short notes have died away before the end of their tracks.
    const Case cases[] = {{0.25, 2.0}, {0.25, 3.0}, {1.0, 1.0}};
    std::vector<size_t> lengths;
    for (const Case& c : cases) {
        const auto samples = render(test::MidiFile(c.note, c.track));
        ASSERT_TRUE(samples.has_value()) << c.track;
        const size_t frames = samples->size() / 2;
        const auto trackFrames = static_cast<size_t>(c.track * kRate);
        EXPECT_GE(frames, trackFrames) << c.track;
        // At most two seconds of release after the end, in whole blocks.
        EXPECT_LE(frames, trackFrames + 2 * kRate + 64) << c.track;
        // The note sounds while it is held.
        EXPECT_GT(peak(*samples, 0, static_cast<size_t>(c.note * kRate)), 1000u) << c.track;
        lengths.push_back(frames);
    }
    // One second more of track, one second more of sound, to a block.
    const auto difference = static_cast<long>(lengths[1]) - static_cast<long>(lengths[0]);
    EXPECT_NEAR(difference, static_cast<long>(kRate), 128);
}

TEST_F(MidiSourceTest, RingMelodyIsOverBeforeTheRingRepeats) {
    const auto samples = render(pelora::test::readBytes(kRingResource));
    ASSERT_TRUE(samples.has_value());
    const size_t frames = samples->size() / 2;
    EXPECT_GE(frames, static_cast<size_t>(3.5 * kRate));
    EXPECT_LT(frames, 5 * kRate);  // done before the ring repeats
    EXPECT_GT(peak(*samples, 0, kRate), 1000u);
}

TEST_F(MidiSourceTest, WhatIsNoMidiFileGivesNothing) {
    const QByteArray valid = test::MidiFile(0.5, 1.0);
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    QByteArray noTracks = valid.left(14);
    noTracks[11] = 0;
    QByteArray longTrack = valid;
    longTrack[20] = '\x7F';  // the track's length reaches past the end
    const Case cases[] = {
        {"empty", QByteArray()},
        {"text", QByteArray("MThd? no, just words\n")},
        {"header only", valid.left(14)},
        {"no tracks", noTracks},
        {"track cut off", valid.left(valid.size() - 4)},
        {"track longer than the file", longTrack},
        {"garbage", QByteArray(512, '\x99')},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(render(c.bytes).has_value()) << c.what;
    }
    EXPECT_EQ(OpenMidiFile(dir_.file(QStringLiteral("missing.mid")), soundfont_), nullptr);
}

TEST_F(MidiSourceTest, WithoutTheSoundfontNothingPlays) {
    const QString path = dir_.file(QStringLiteral("tune.mid"));
    pelora::test::writeBytes(path, test::MidiFile(0.5, 1.0));
    EXPECT_EQ(OpenMidiFile(path, dir_.file(QStringLiteral("missing.sf2"))), nullptr);
    EXPECT_EQ(OpenMidiFile(path, QString()), nullptr);
    pelora::test::writeBytes(dir_.file(QStringLiteral("broken.sf2")), QByteArray(1000, 'x'));
    EXPECT_EQ(OpenMidiFile(path, dir_.file(QStringLiteral("broken.sf2"))), nullptr);
    EXPECT_NE(OpenMidiFile(path, soundfont_), nullptr);
}

}  // namespace
}  // namespace pelora::sound
