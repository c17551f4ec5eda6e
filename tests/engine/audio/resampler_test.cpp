#include "audio/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "support/wav.h"

namespace tavox::audio {
namespace {

using pelora::test::powerAt;

std::vector<float> tone(double frequency, int rate, size_t count, double amplitude) {
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) /
                                 static_cast<double>(rate)));
    }
    return samples;
}

TEST(ResamplerTest, EqualRatesCopy) {
    Resampler resampler(8000, 8000, 3);
    ASSERT_TRUE(resampler.valid());
    const std::vector<int16_t> in = {1, -2, 3, 32767, -32768};
    std::vector<int16_t> out = {42};
    resampler.process(in, out);
    EXPECT_EQ(out, (std::vector<int16_t>{42, 1, -2, 3, 32767, -32768}));
    EXPECT_EQ(resampler.delay(), 0);
}

TEST(ResamplerTest, RejectsNonsenseRates) {
    EXPECT_FALSE(Resampler(0, 8000, 3).valid());
    EXPECT_FALSE(Resampler(8000, -1, 3).valid());
}

TEST(ResamplerTest, KeepsDurationAndFrequency) {
    Resampler resampler(48000, 8000, 5);
    ASSERT_TRUE(resampler.valid());
    resampler.skipDelay();
    const std::vector<float> in = tone(1000.0, 48000, 48000, 0.5);
    std::vector<float> out;
    // In uneven pieces, as the drivers feed it.
    size_t done = 0;
    for (size_t piece = 1; done < in.size(); piece = piece * 3 % 1001 + 1) {
        const size_t count = std::min(piece, in.size() - done);
        resampler.process(std::span(in).subspan(done, count), out);
        done += count;
    }
    resampler.process(std::vector<float>(static_cast<size_t>(resampler.delay()), 0.0f), out);

    EXPECT_NEAR(static_cast<double>(out.size()), 8000.0, 2.0);
    const std::span<const float> middle = std::span(out).subspan(1000, 6000);
    const double atTone = powerAt(middle, 1000.0, 8000);
    EXPECT_GT(atTone, 1000.0 * powerAt(middle, 500.0, 8000));
    EXPECT_GT(atTone, 1000.0 * powerAt(middle, 2000.0, 8000));
}

TEST(ResamplerTest, ConvertsIntegerSamplesUp) {
    Resampler resampler(8000, 44100, 3);
    ASSERT_TRUE(resampler.valid());
    std::vector<int16_t> in(8000, 1000);
    std::vector<int16_t> out;
    resampler.process(in, out);
    // The filter holds back its delay; the rest comes out at the new rate.
    EXPECT_NEAR(static_cast<double>(out.size()), 44100.0, 44100.0 * resampler.delay() / 8000 + 2);
    // A constant stays constant once the filter has filled.
    EXPECT_NEAR(out[out.size() / 2], 1000, 10);
}

}  // namespace
}  // namespace tavox::audio
