#include "sound/fixtures.h"

#include <sndfile.h>

#include <QFile>
#include <cmath>
#include <numbers>
#include <span>

#include "support/wav.h"

namespace pelora::sound::test {

std::vector<int16_t> Sine(double frequency, AudioFormat format, size_t frames) {
    std::vector<int16_t> samples;
    samples.reserve(frames * static_cast<size_t>(format.channels));
    for (size_t i = 0; i < frames; ++i) {
        const double value = 16383.0 * std::sin(2.0 * std::numbers::pi * frequency *
                                                static_cast<double>(i) / format.rate);
        for (int c = 0; c < format.channels; ++c) {
            samples.push_back(static_cast<int16_t>(std::lrint(value)));
        }
    }
    return samples;
}

namespace {

bool write(const QString& path, AudioFormat format, int type, const std::vector<int16_t>& frames) {
    SF_INFO info{};
    info.samplerate = format.rate;
    info.channels = format.channels;
    info.format = type;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (file == nullptr) {
        return false;
    }
    const auto count =
        static_cast<sf_count_t>(frames.size() / static_cast<size_t>(format.channels));
    const bool written = sf_writef_short(file, frames.data(), count) == count;
    return sf_close(file) == 0 && written;
}

}  // namespace

bool WriteWave(const QString& path, AudioFormat format, int subtype,
               const std::vector<int16_t>& frames) {
    return write(path, format, SF_FORMAT_WAV | subtype, frames);
}

bool WriteMp3(const QString& path, AudioFormat format, const std::vector<int16_t>& frames) {
    return write(path, format, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, frames);
}

std::vector<int16_t> ReadAll(SoundSource& source, size_t blockFrames) {
    const auto channels = static_cast<size_t>(source.format().channels);
    std::vector<int16_t> all;
    std::vector<int16_t> block(blockFrames * channels);
    while (const size_t frames = source.read(block)) {
        all.insert(all.end(), block.begin(),
                   block.begin() + static_cast<std::ptrdiff_t>(frames * channels));
    }
    return all;
}

namespace {

void put(QByteArray& bytes, uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        bytes.append(static_cast<char>(value >> (8 * i)));
    }
}

void putDelta(QByteArray& bytes, uint32_t ticks) {
    QByteArray groups;
    groups.prepend(static_cast<char>(ticks & 0x7F));
    while ((ticks >>= 7) != 0) {
        groups.prepend(static_cast<char>(0x80 | (ticks & 0x7F)));
    }
    bytes += groups;
}

}  // namespace

QByteArray MidiFile(double noteSeconds, double trackSeconds) {
    constexpr double kTicksPerSecond = 960.0;  // 480 per beat at 2 beats a second
    const auto noteTicks = static_cast<uint32_t>(std::lround(noteSeconds * kTicksPerSecond));
    const auto endTicks = static_cast<uint32_t>(std::lround(trackSeconds * kTicksPerSecond));
    QByteArray track;
    putDelta(track, 0);
    track += QByteArray("\xFF\x51\x03\x07\xA1\x20", 6);  // 500000 us per beat
    putDelta(track, 0);
    track += QByteArray("\xC0\x00", 2);  // piano
    putDelta(track, 0);
    track += QByteArray("\x90\x45\x64", 3);  // A4 on
    putDelta(track, noteTicks);
    track += QByteArray("\x80\x45\x40", 3);
    putDelta(track, endTicks - noteTicks);
    track += QByteArray("\xFF\x2F\x00", 3);

    QByteArray file("MThd");
    put(file, 6, 4);
    put(file, 0, 2);
    put(file, 1, 2);
    put(file, 480, 2);
    file += "MTrk";
    put(file, static_cast<uint32_t>(track.size()), 4);
    return file + track;
}

double StrongestOf(const std::vector<int16_t>& samples, int channels, int rate,
                   std::initializer_list<double> frequencies) {
    std::vector<int16_t> first;
    for (size_t i = 0; i < samples.size(); i += static_cast<size_t>(channels)) {
        first.push_back(samples[i]);
    }
    double best = 0.0;
    double bestPower = -1.0;
    for (double frequency : frequencies) {
        const double power =
            pelora::test::powerAt(std::span<const int16_t>(first), frequency, rate);
        if (power > bestPower) {
            bestPower = power;
            best = frequency;
        }
    }
    return best;
}

}  // namespace pelora::sound::test
