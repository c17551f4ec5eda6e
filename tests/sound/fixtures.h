// Sound files made for the tests: WAVE and MP3 through libsndfile (which
// encodes MP3 with LAME), MIDI files written byte by byte, and a memory
// output that collects what a source yields.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

#include "sound/soundsource.h"

namespace pelora::sound::test {

// A sine of frequency on every channel, at half of full scale.
std::vector<int16_t> Sine(double frequency, AudioFormat format, size_t frames);

// Writes frames (interleaved) as a WAV file of libsndfile's subtype (for
// example SF_FORMAT_PCM_U8). False when libsndfile refused.
bool WriteWave(const QString& path, AudioFormat format, int subtype,
               const std::vector<int16_t>& frames);
// The same as an MPEG-1 Layer III file.
bool WriteMp3(const QString& path, AudioFormat format, const std::vector<int16_t>& frames);

// Everything a source yields, read in blocks of the given size.
std::vector<int16_t> ReadAll(SoundSource& source, size_t blockFrames = 1000);

// A type 0 MIDI file at 120 beats per minute, 480 ticks per beat: one note
// held for noteSeconds, then silence until the end of the track at
// trackSeconds.
QByteArray MidiFile(double noteSeconds, double trackSeconds);

// The strongest of the given frequencies in samples (channel 0 of
// interleaved frames).
double StrongestOf(const std::vector<int16_t>& samples, int channels, int rate,
                   std::initializer_list<double> frequencies);

}  // namespace pelora::sound::test
