#include <gtest/gtest.h>

#include "sound/fixtures.h"
#include "sound/soundsource.h"
#include "support/tempdir.h"

namespace pelora::sound {
namespace {

using pelora::test::TempDir;
using test::ReadAll;
using test::Sine;

// libsndfile encodes with LAME, whose header records the encoder's delay and
// padding; the decoder drops both, so the frame count comes back exactly.
TEST(Mp3SourceTest, DecodesEveryFrame) {
    struct Case {
        AudioFormat format;
        size_t frames;
        double frequency;
    };
    const Case cases[] = {
        {{44100, 1}, 44100, 440},
        {{44100, 2}, 30000, 1000},
        {{22050, 1}, 11025, 700},
        {{48000, 2}, 12345, 2000},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const QString path = dir.file(QStringLiteral("tone.mp3"));
        ASSERT_TRUE(test::WriteMp3(path, c.format, Sine(c.frequency, c.format, c.frames)));
        auto source = OpenMp3File(path);
        ASSERT_NE(source, nullptr) << c.format.rate;
        EXPECT_EQ(source->format(), c.format);
        const std::vector<int16_t> samples = ReadAll(*source, 1111);
        EXPECT_EQ(samples.size(), c.frames * static_cast<size_t>(c.format.channels))
            << c.format.rate << " Hz, " << c.format.channels << " channels";
        EXPECT_EQ(
            test::StrongestOf(samples, c.format.channels, c.format.rate, {440, 700, 1000, 2000}),
            c.frequency);
    }
}

TEST(Mp3SourceTest, CutFilePlaysItsWholeFrames) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("cut.mp3"));
    ASSERT_TRUE(test::WriteMp3(path, {44100, 1}, Sine(440, {44100, 1}, 44100)));
    QByteArray bytes = pelora::test::readBytes(path);
    pelora::test::writeBytes(path, bytes.left(bytes.size() / 2));
    auto source = OpenMp3File(path);
    ASSERT_NE(source, nullptr);
    const size_t frames = ReadAll(*source).size();
    EXPECT_GT(frames, 44100u / 4);
    EXPECT_LT(frames, 44100u * 3 / 4);
}

TEST(Mp3SourceTest, WhatIsNoMp3GivesNothing) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("bad.mp3"));
    ASSERT_TRUE(test::WriteMp3(path, {44100, 1}, Sine(440, {44100, 1}, 4410)));
    const QByteArray valid = pelora::test::readBytes(path);
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"empty", QByteArray()},
        {"text", QByteArray("ID3? no, just words in a file that claims to be an MP3\n")},
        {"zeros", QByteArray(8192, '\0')},
        {"garbage", QByteArray(4096, '\xA5')},
        {"a few bytes of the start", valid.left(3)},
    };
    for (const Case& c : cases) {
        pelora::test::writeBytes(path, c.bytes);
        EXPECT_EQ(OpenMp3File(path), nullptr) << c.what;
    }
    EXPECT_EQ(OpenMp3File(dir.file(QStringLiteral("missing.mp3"))), nullptr);
    EXPECT_EQ(OpenMp3File(dir.path()), nullptr);
}

}  // namespace
}  // namespace pelora::sound
