// Small WAV files for audio tests: 16-bit mono PCM written and read without
// any library, and a tone's strength measured in a recording.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <string>
#include <vector>

namespace pelora::test {

void writeWav(const std::string& path, const std::vector<int16_t>& samples, int rate = 8000);
// The samples of a 16-bit mono PCM WAV file; empty when it is not one.
std::vector<int16_t> readWav(const std::string& path, int* rate = nullptr);

// A sine tone of the given frequency, amplitude (0..1 of full scale) and length.
std::vector<int16_t> sineTone(double frequency, double amplitude, double seconds, int rate = 8000);

// Signal-to-noise ratio in dB of a tone of known frequency in samples: the
// best-fitting sine of that frequency is the signal, the rest is noise.
// Works whatever the delay and phase a codec adds.
double toneSnr(const std::vector<int16_t>& samples, double frequency, int rate = 8000);

// The median of toneSnr over the 20 ms blocks of samples: the codec's
// quality, unmoved by the odd gap or phase jump a jitter buffer makes.
double medianBlockSnr(const std::vector<int16_t>& samples, double frequency, int rate = 8000);

// Signal power at one frequency (Goertzel).
template <typename Sample>
double powerAt(std::span<const Sample> samples, double frequency, int rate) {
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
    double previous = 0.0;
    double beforePrevious = 0.0;
    for (Sample sample : samples) {
        const double current = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    return previous * previous + beforePrevious * beforePrevious -
           coefficient * previous * beforePrevious;
}

// The steady middle of a recording: from half a second (at 8 kHz) after the
// sound starts, at most samples long; empty when the sound never starts or
// ends before.
std::vector<int16_t> steadyPart(const std::vector<int16_t>& recording, size_t samples);

// RMS level of samples relative to full scale, in dB.
double rmsDb(const std::vector<int16_t>& samples);

// Share of the 20 ms blocks of a recording that are near silent: the gaps a
// listener hears in what should be continuous sound.
double gapShare(const std::vector<int16_t>& samples);

}  // namespace pelora::test
