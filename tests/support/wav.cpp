/*
 * Writes and reads minimal 16-bit mono PCM WAV files by hand, little-endian byte by byte, and
 * measures tone quality and loudness in sample vectors. readWav walks the RIFF chunk list and
 * needs a PCM 16-bit mono fmt chunk before the data chunk it returns. toneSnr fits a sine and a
 * cosine at the known frequency by least squares and compares the power of the fit to the
 * residual. medianBlockSnr applies toneSnr to each 20 ms block and takes the median. rmsDb,
 * gapShare and steadyPart give the level, the share of near-silent 160-sample blocks and a settled
 * slice of a recording.
 */
#include "support/wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

namespace pelora::test {

namespace {

// Lowest byte first, e.g. 0x12345678 is written as 78 56 34 12.
void put32(std::ofstream& out, uint32_t v) {
    const char b[] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                      static_cast<char>(v >> 24)};
    out.write(b, 4);
}

void put16(std::ofstream& out, uint16_t v) {
    const char b[] = {static_cast<char>(v), static_cast<char>(v >> 8)};
    out.write(b, 2);
}

uint32_t get32(const std::vector<char>& d, size_t at) {
    // Each byte is made unsigned first so a high bit in a char does not sign-extend, and the top
    // byte is widened to uint32_t before the shift by 24.
    return static_cast<uint8_t>(d[at]) | (static_cast<uint8_t>(d[at + 1]) << 8) |
           (static_cast<uint8_t>(d[at + 2]) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d[at + 3])) << 24);
}

uint16_t get16(const std::vector<char>& d, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(d[at]) |
                                 (static_cast<uint8_t>(d[at + 1]) << 8));
}

}  // namespace

void writeWav(const std::string& path, const std::vector<int16_t>& samples, int rate) {
    std::ofstream out(path, std::ios::binary);
    // Two bytes per sample. The RIFF size counts the 36 header bytes after the size field plus the
    // data, e.g. 8000 samples give 16000 data bytes and a RIFF size of 16036.
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    put32(out, 36 + bytes);
    out.write("WAVEfmt ", 8);
    // A 16-byte fmt body: format, channels, rate, byte rate (rate times 2), block align 2 and 16
    // bits per sample.
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, static_cast<uint32_t>(rate));
    put32(out, static_cast<uint32_t>(rate * 2));
    put16(out, 2);
    put16(out, 16);
    out.write("data", 4);
    put32(out, bytes);
    for (int16_t s : samples) {
        // A negative sample is written as its two's-complement bit pattern.
        put16(out, static_cast<uint16_t>(s));
    }
}

std::vector<int16_t> readWav(const std::string& path, int* rate) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> d((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    // Anything shorter than the 12-byte RIFF header, or not marked RIFF and WAVE, yields no
    // samples.
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 ||
        std::memcmp(d.data() + 8, "WAVE", 4) != 0) {
        return {};
    }
    bool pcm16mono = false;
    // Each chunk is an 8-byte id and size header followed by its body; chunks that are neither fmt
    // nor data are skipped.
    for (size_t at = 12; at + 8 <= d.size();) {
        const uint32_t size = get32(d, at + 4);
        const size_t body = at + 8;
        // A fmt chunk shorter than 16 bytes is skipped and leaves pcm16mono as it was. rate is set
        // from any full fmt chunk, even one rejected as not 16-bit mono PCM.
        if (std::memcmp(d.data() + at, "fmt ", 4) == 0 && body + 16 <= d.size()) {
            pcm16mono = get16(d, body) == 1 && get16(d, body + 2) == 1 && get16(d, body + 14) == 16;
            if (rate) {
                *rate = static_cast<int>(get32(d, body + 4));
            }
        } else if (std::memcmp(d.data() + at, "data", 4) == 0 && pcm16mono) {
            std::vector<int16_t> samples;
            // A size running past the end of the file is clipped to it, and an odd trailing byte
            // is dropped.
            const size_t end = std::min(d.size(), body + size);
            for (size_t i = body; i + 1 < end; i += 2) {
                samples.push_back(static_cast<int16_t>(get16(d, i)));
            }
            return samples;
        }
        // Bodies are padded to even length, so an odd size skips one extra byte.
        at = body + size + (size & 1);
    }
    return {};
}

std::vector<int16_t> sineTone(double frequency, double amplitude, double seconds, int rate) {
    // Length truncates, e.g. 0.5 s at 8000 Hz gives 4000 samples; amplitude 1 peaks at 32767.
    std::vector<int16_t> out(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<int16_t>(std::lround(
            amplitude * 32767.0 * std::sin(2 * std::numbers::pi * frequency * i / rate)));
    }
    return out;
}

double toneSnr(const std::vector<int16_t>& samples, double frequency, int rate) {
    if (samples.empty()) {
        // -100 dB stands in for no signal when there are no samples.
        return -100;
    }
    // Least-squares fit of a*sin + b*cos (+ c for any offset).
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    const double w = 2 * std::numbers::pi * frequency / rate;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double s = std::sin(w * i);
        const double c = std::cos(w * i);
        const double y = samples[i];
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += y * s;
        yc += y * c;
    }
    // Solves the 2x2 normal equations for the sine and cosine weights by Cramer's rule.
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    double signal = 0;
    double noise = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double fit = a * std::sin(w * i) + b * std::cos(w * i);
        signal += fit * fit;
        noise += (samples[i] - fit) * (samples[i] - fit);
    }
    // The tiny terms keep log10 finite when signal or noise is zero, so a perfect fit gives a
    // large figure rather than infinity.
    return 10 * std::log10((signal + 1e-9) / (noise + 1e-9));
}

double medianBlockSnr(const std::vector<int16_t>& samples, double frequency, int rate) {
    // rate/50 samples is 20 ms, 160 at 8 kHz; a trailing partial block is ignored.
    const size_t block = static_cast<size_t>(rate / 50);
    std::vector<double> snrs;
    for (size_t at = 0; at + block <= samples.size(); at += block) {
        snrs.push_back(
            toneSnr(std::vector<int16_t>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                         samples.begin() + static_cast<std::ptrdiff_t>(at + block)),
                    frequency, rate));
    }
    if (snrs.empty()) {
        return -100;
    }
    // With an even count, the element at size/2 is the upper of the two middle values, not their
    // average.
    std::nth_element(snrs.begin(), snrs.begin() + static_cast<std::ptrdiff_t>(snrs.size() / 2),
                     snrs.end());
    return snrs[snrs.size() / 2];
}

double rmsDb(const std::vector<int16_t>& samples) {
    double sum = 0;
    for (int16_t s : samples) {
        sum += static_cast<double>(s) * s;
    }
    // The divisor is at least 1, so empty input gives rms 0 and, through the 1e-12 floor, about
    // -240 dB.
    const double rms = std::sqrt(sum / std::max<size_t>(samples.size(), 1)) / 32768.0;
    return 20 * std::log10(rms + 1e-12);
}

double gapShare(const std::vector<int16_t>& samples) {
    constexpr size_t kBlock = 160;  // 20 ms at 8 kHz
    constexpr double kSilentDb = -40;
    size_t blocks = 0;
    size_t quiet = 0;
    for (size_t at = 0; at + kBlock <= samples.size(); at += kBlock) {
        ++blocks;
        const auto begin = samples.begin() + static_cast<std::ptrdiff_t>(at);
        if (rmsDb(std::vector<int16_t>(begin, begin + static_cast<std::ptrdiff_t>(kBlock))) <
            kSilentDb) {
            ++quiet;
        }
    }
    // With no full block at all, the result is 1.0, as if it were all gaps.
    return blocks ? static_cast<double>(quiet) / static_cast<double>(blocks) : 1.0;
}

std::vector<int16_t> steadyPart(const std::vector<int16_t>& recording, size_t samples) {
    constexpr int16_t kSoundStarts = 300;
    constexpr size_t kSettle = 4000;
    size_t start = 0;
    // The sound starts at the first sample of magnitude 300 or more; the 4000-sample settle is
    // half a second at 8 kHz.
    while (start < recording.size() && std::abs(recording[start]) < kSoundStarts) {
        ++start;
    }
    start += kSettle;
    // Sound that never starts, or that ends within the settle time, gives an empty result.
    if (start >= recording.size()) {
        return {};
    }
    const size_t end = std::min(recording.size(), start + samples);
    return std::vector<int16_t>(recording.begin() + static_cast<std::ptrdiff_t>(start),
                                recording.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace pelora::test
