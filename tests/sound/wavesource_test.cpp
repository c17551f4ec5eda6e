#include <gtest/gtest.h>
#include <sndfile.h>

#include <QFile>
#include <algorithm>

#include "sound/fixtures.h"
#include "sound/soundsource.h"
#include "support/tempdir.h"

namespace pelora::sound {
namespace {

using pelora::test::TempDir;
using test::ReadAll;
using test::Sine;
using test::WriteWave;

uint32_t le32(const QByteArray& bytes, int at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    }
    return value;
}

uint16_t le16(const QByteArray& bytes, int at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                 static_cast<uint8_t>(bytes[at + 1]) << 8);
}

TEST(WaveSourceTest, RingbackResourceHasItsFormat) {
    const QByteArray bytes = pelora::test::readBytes(QStringLiteral(":/sounds/ringback.wav"));
    ASSERT_GE(bytes.size(), 44);
    EXPECT_EQ(bytes.left(4), "RIFF");
    EXPECT_EQ(bytes.mid(8, 4), "WAVE");
    EXPECT_EQ(le32(bytes, 4), static_cast<uint32_t>(bytes.size() - 8));
    EXPECT_EQ(bytes.mid(12, 4), "fmt ");
    ASSERT_EQ(le32(bytes, 16), 16u);
    EXPECT_EQ(le16(bytes, 20), 1);       // PCM
    EXPECT_EQ(le16(bytes, 22), 1);       // one channel
    EXPECT_EQ(le32(bytes, 24), 11025u);  // samples per second
    EXPECT_EQ(le32(bytes, 28), 11025u);  // bytes per second
    EXPECT_EQ(le16(bytes, 32), 1);       // block alignment
    EXPECT_EQ(le16(bytes, 34), 8);       // bits per sample
    EXPECT_EQ(bytes.mid(36, 4), "data");
    EXPECT_EQ(le32(bytes, 40), 11160u);
    EXPECT_EQ(bytes.size(), 44 + 11160);
}

TEST(WaveSourceTest, RingbackResourcePlaysAllItsSamples) {
    auto source = OpenWaveFile(QStringLiteral(":/sounds/ringback.wav"));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->format(), (AudioFormat{11025, 1}));
    const std::vector<int16_t> samples = ReadAll(*source);
    EXPECT_EQ(samples.size(), 11160u);
    // A ringback is 440 Hz with 480 Hz, not silence.
    const double strongest = test::StrongestOf(samples, 1, 11025, {300, 440, 480, 1000});
    EXPECT_TRUE(strongest == 440 || strongest == 480) << strongest;
}

// Sound longer than the single buffer of block align × rate × channels × 6
// bytes is cut there.
TEST(WaveSourceTest, PlaysAtMostTheFirstBuffer) {
    struct Case {
        AudioFormat format;
        int subtype;
        size_t frames;
        size_t played;
    };
    const Case cases[] = {
        {{8000, 1}, SF_FORMAT_PCM_16, 8000 * 13, 8000 * 6},  // 2 × 8000 × 1 × 6 bytes
        {{8000, 1}, SF_FORMAT_PCM_U8, 8000 * 7, 8000 * 6},
        {{8000, 2}, SF_FORMAT_PCM_16, 8000 * 13, 8000 * 12},  // 4 × 8000 × 2 × 6 bytes
        {{11025, 1}, SF_FORMAT_PCM_24, 11025 * 10, 11025 * 6},
        {{8000, 1}, SF_FORMAT_ULAW, 8000 * 7, 8000 * 6},
        {{16000, 1}, SF_FORMAT_FLOAT, 16000 * 3, 16000 * 3},  // 24 s would fit
        {{8000, 1}, SF_FORMAT_PCM_16, 1, 1},
        // Blocks of 256 bytes hold 505 frames: the buffer takes 12 MB, all
        // of the file, whose last block is filled up.
        {{8000, 1}, SF_FORMAT_IMA_ADPCM, 8000 * 7, (8000 * 7 + 504) / 505 * 505},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const QString path = dir.file(QStringLiteral("cut.wav"));
        ASSERT_TRUE(WriteWave(path, c.format, c.subtype, Sine(440, c.format, c.frames)));
        auto source = OpenWaveFile(path);
        ASSERT_NE(source, nullptr) << c.subtype;
        EXPECT_EQ(source->format(), c.format);
        EXPECT_EQ(ReadAll(*source, 777).size(), c.played * static_cast<size_t>(c.format.channels))
            << c.format.rate << " Hz, " << c.format.channels << " channels, subtype " << c.subtype;
        // A file played as a sound of its own goes to its end (a block
        // codec's last block filled up).
        auto whole = OpenWaveFile(path, WaveLength::Whole);
        ASSERT_NE(whole, nullptr);
        EXPECT_EQ(ReadAll(*whole, 777).size(),
                  std::max(c.frames, c.played) * static_cast<size_t>(c.format.channels))
            << c.format.rate << " Hz, " << c.format.channels << " channels, subtype " << c.subtype;
    }
}

TEST(WaveSourceTest, SamplesArriveUnchanged) {
    TempDir dir;
    const AudioFormat format{8000, 2};
    std::vector<int16_t> frames = Sine(1000, format, 4000);
    frames[1] = -32768;  // the extremes survive
    frames[2] = 32767;
    ASSERT_TRUE(WriteWave(dir.file(QStringLiteral("a.wav")), format, SF_FORMAT_PCM_16, frames));
    auto source = OpenWaveFile(dir.file(QStringLiteral("a.wav")));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(ReadAll(*source, 333), frames);
}

TEST(WaveSourceTest, CutFilePlaysWhatItHolds) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("cut.wav"));
    ASSERT_TRUE(WriteWave(path, {8000, 1}, SF_FORMAT_PCM_16, Sine(440, {8000, 1}, 1000)));
    QByteArray bytes = pelora::test::readBytes(path);
    bytes.chop(1000);  // 500 of the 1000 frames remain
    pelora::test::writeBytes(path, bytes);
    auto source = OpenWaveFile(path);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(ReadAll(*source).size(), 500u);
}

QByteArray wave(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits,
                const QByteArray& data) {
    QByteArray fmt;
    const auto put = [](QByteArray& to, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            to.append(static_cast<char>(value >> (8 * i)));
        }
    };
    put(fmt, tag, 2);
    put(fmt, channels, 2);
    put(fmt, rate, 4);
    put(fmt, rate * blockAlign, 4);
    put(fmt, blockAlign, 2);
    put(fmt, bits, 2);
    QByteArray body("WAVEfmt ");
    put(body, static_cast<uint32_t>(fmt.size()), 4);
    body += fmt + "data";
    put(body, static_cast<uint32_t>(data.size()), 4);
    body += data;
    QByteArray file("RIFF");
    put(file, static_cast<uint32_t>(body.size()), 4);
    return file + body;
}

TEST(WaveSourceTest, WhatIsNoPlayableWaveGivesNothing) {
    const QByteArray someSamples(200, '\x40');
    TempDir dir;
    // Another kind of sound file libsndfile would read.
    const QString aiff = dir.file(QStringLiteral("sound.aiff"));
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(QFile::encodeName(aiff).constData(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    const std::vector<int16_t> samples = Sine(440, {8000, 1}, 800);
    sf_writef_short(file, samples.data(), 800);
    sf_close(file);

    const QByteArray valid = wave(1, 1, 8000, 1, 8, someSamples);
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"empty", QByteArray()},
        {"text", QByteArray("just some words, not a sound\n")},
        {"header only", valid.left(12)},
        {"cut in the format chunk", valid.left(30)},
        {"no data chunk", valid.left(36)},
        {"not WAVE", QByteArray(valid).replace(8, 4, "AVI ")},
        {"no channels", wave(1, 0, 8000, 1, 8, someSamples)},
        {"no rate", wave(1, 1, 0, 1, 8, someSamples)},
        {"no block alignment", wave(1, 1, 8000, 0, 8, someSamples)},
        {"unknown format tag", wave(0x7777, 1, 8000, 1, 8, someSamples)},
        {"no samples", wave(1, 1, 8000, 1, 8, QByteArray())},
        {"garbage", QByteArray(4096, '\xA5')},
    };
    for (const Case& c : cases) {
        const QString path = dir.file(QStringLiteral("bad.wav"));
        pelora::test::writeBytes(path, c.bytes);
        auto source = OpenWaveFile(path);
        EXPECT_EQ(source, nullptr) << c.what;
    }
    EXPECT_EQ(OpenWaveFile(aiff), nullptr);
    EXPECT_EQ(OpenWaveFile(dir.file(QStringLiteral("missing.wav"))), nullptr);
    EXPECT_EQ(OpenWaveFile(dir.path()), nullptr);  // a folder
    // The valid one the cases were cut from does play.
    pelora::test::writeBytes(dir.file(QStringLiteral("good.wav")), valid);
    auto good = OpenWaveFile(dir.file(QStringLiteral("good.wav")));
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(ReadAll(*good).size(), 200u);
}

}  // namespace
}  // namespace pelora::sound
