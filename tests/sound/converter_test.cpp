#include "sound/converter.h"

#include <gtest/gtest.h>

#include "sound/fixtures.h"

namespace pelora::sound {
namespace {

using test::Sine;

std::vector<int16_t> convert(AudioFormat from, AudioFormat to, const std::vector<int16_t>& in,
                             size_t blockFrames) {
    FormatConverter converter(from, to);
    EXPECT_TRUE(converter.valid());
    std::vector<int16_t> out;
    const size_t step = blockFrames * static_cast<size_t>(from.channels);
    for (size_t at = 0; at < in.size(); at += step) {
        converter.process(std::span(in).subspan(at, std::min(step, in.size() - at)), out);
    }
    converter.finish(out);
    return out;
}

// Whatever the rates and the blocks, the output holds the input's length
// at the output rate.
TEST(FormatConverterTest, OutputHasTheInputsLength) {
    struct Case {
        AudioFormat from;
        AudioFormat to;
        size_t frames;
        size_t block;
    };
    const Case cases[] = {
        {{11025, 1}, {44100, 2}, 11160, 1024}, {{11025, 1}, {48000, 2}, 11160, 1024},
        {{44100, 2}, {48000, 2}, 44100, 64},   {{48000, 1}, {44100, 1}, 720, 1024},
        {{8000, 1}, {8000, 2}, 1000, 100},     {{22050, 2}, {16000, 1}, 12345, 333},
        {{48000, 1}, {44100, 1}, 1, 1},
    };
    for (const Case& c : cases) {
        const std::vector<int16_t> out =
            convert(c.from, c.to, Sine(440, c.from, c.frames), c.block);
        const size_t expected =
            (c.frames * static_cast<size_t>(c.to.rate) + static_cast<size_t>(c.from.rate) / 2) /
            static_cast<size_t>(c.from.rate);
        EXPECT_EQ(out.size(), expected * static_cast<size_t>(c.to.channels))
            << c.from.rate << " -> " << c.to.rate;
    }
}

TEST(FormatConverterTest, ResampledToneKeepsItsPitch) {
    const AudioFormat from{11025, 1};
    const AudioFormat to{48000, 1};
    const std::vector<int16_t> out = convert(from, to, Sine(700, from, 11025), 1024);
    EXPECT_EQ(test::StrongestOf(out, 1, to.rate, {500, 700, 900, 2000}), 700);
    // Not much quieter than it went in: the filter's delay was skipped and
    // flushed, not left as silence at the start.
    int early = 0;
    for (size_t i = 0; i < 200; ++i) {
        early = std::max(early, std::abs(static_cast<int>(out[i])));
    }
    EXPECT_GT(early, 8000);
}

TEST(FormatConverterTest, ChannelsAreSpreadAndMixed) {
    const std::vector<int16_t> stereo{100, 300, -32768, -32768, 32767, 32765};
    EXPECT_EQ(convert({8000, 2}, {8000, 1}, stereo, 10),
              (std::vector<int16_t>{200, -32768, 32766}));
    const std::vector<int16_t> mono{1, -2, 3};
    EXPECT_EQ(convert({8000, 1}, {8000, 2}, mono, 10), (std::vector<int16_t>{1, 1, -2, -2, 3, 3}));
    EXPECT_EQ(convert({8000, 2}, {8000, 4}, {5, 6}, 10), (std::vector<int16_t>{5, 6, 5, 6}));
    EXPECT_EQ(convert({8000, 2}, {8000, 2}, {5, 6, 7, 8}, 1), (std::vector<int16_t>{5, 6, 7, 8}));
}

TEST(FormatConverterTest, RefusesFormatsWithoutRateOrChannels) {
    const AudioFormat good{8000, 1};
    for (const auto& [from, to] : {std::pair{AudioFormat{0, 1}, good},
                                   {good, {8000, 0}},
                                   {{-8000, 1}, good},
                                   {good, {8000, 99}}}) {
        FormatConverter converter(from, to);
        EXPECT_FALSE(converter.valid());
        std::vector<int16_t> out;
        converter.process(std::vector<int16_t>{1, 2, 3}, out);
        converter.finish(out);
        EXPECT_TRUE(out.empty());
    }
}

}  // namespace
}  // namespace pelora::sound
