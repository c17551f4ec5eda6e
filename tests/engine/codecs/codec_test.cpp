#include "media/codec.h"

#include <gtest/gtest.h>
#include <speex/speex.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>

#include "media/g711.h"
#include "media/speex_codec.h"
#include "protocol/constants.h"

namespace tavox::media {
namespace {

namespace format = iax::format;

using Pcm = std::vector<int16_t>;
using Bytes = std::vector<uint8_t>;

// ---- G.711 against fixed points ------------------------------------------

struct LawPoint {
    int16_t sample;
    uint8_t code;
};

TEST(G711Test, UlawEncodesKnownPoints) {
    const LawPoint points[] = {
        {0, 0xFF},       // zero is the all-ones code
        {-1, 0x7F},      // negative zero
        {32767, 0x80},   // positive full scale
        {-32768, 0x00},  // negative full scale
        {32124, 0x80},  {-32124, 0x00}, {8, 0xFE}, {-8, 0x7E},
    };
    for (const LawPoint& p : points) {
        EXPECT_EQ(linearToUlaw(p.sample), p.code) << "sample " << p.sample;
    }
}

TEST(G711Test, UlawDecodesKnownPoints) {
    const LawPoint points[] = {
        {0, 0xFF}, {0, 0x7F}, {32124, 0x80}, {-32124, 0x00}, {8, 0xFE}, {-8, 0x7E},
    };
    for (const LawPoint& p : points) {
        EXPECT_EQ(ulawToLinear(p.code), p.sample) << "code " << int{p.code};
    }
}

TEST(G711Test, AlawEncodesKnownPoints) {
    const LawPoint points[] = {
        {0, 0xD5},       // even bits inverted around zero
        {-1, 0x55},      // one's complement: -1 is the first negative step
        {32767, 0xAA},   // positive full scale
        {-32768, 0x2A},  // negative full scale
        {32256, 0xAA},  {-32256, 0x2A}, {16, 0xD4}, {-17, 0x54},
    };
    for (const LawPoint& p : points) {
        EXPECT_EQ(linearToAlaw(p.sample), p.code) << "sample " << p.sample;
    }
}

TEST(G711Test, AlawDecodesKnownPoints) {
    const LawPoint points[] = {
        {8, 0xD5}, {-8, 0x55}, {32256, 0xAA}, {-32256, 0x2A}, {24, 0xD4}, {-24, 0x54},
    };
    for (const LawPoint& p : points) {
        EXPECT_EQ(alawToLinear(p.code), p.sample) << "code " << int{p.code};
    }
}

// The digital milliwatt: eight samples of a 1 kHz sine at 0 dBm0 whose codes
// telephone test equipment expects. The 0 dBm0 peak is 3.17 dB (u-law) and
// 3.14 dB (a-law) below the law's overload point (32636 and 32768 here).
TEST(G711Test, DigitalMilliwattCodes) {
    struct Law {
        uint8_t (*encode)(int16_t);
        double peak;
        uint8_t codes[8];
    };
    const Law laws[] = {
        {linearToUlaw,
         32636.0 / std::pow(10.0, 3.17 / 20.0),
         {0x1E, 0x0B, 0x0B, 0x1E, 0x9E, 0x8B, 0x8B, 0x9E}},
        {linearToAlaw,
         32768.0 / std::pow(10.0, 3.14 / 20.0),
         {0x34, 0x21, 0x21, 0x34, 0xB4, 0xA1, 0xA1, 0xB4}},
    };
    for (const Law& law : laws) {
        for (int k = 0; k < 8; ++k) {
            const double phase = 2 * std::numbers::pi * k / 8 + 9 * std::numbers::pi / 8;
            const auto sample = static_cast<int16_t>(std::lround(law.peak * std::sin(phase)));
            EXPECT_EQ(law.encode(sample), law.codes[k]) << "sample " << k;
        }
    }
}

TEST(G711Test, EveryUlawCodeSurvivesDecodeAndEncode) {
    for (int code = 0; code < 256; ++code) {
        const auto c = static_cast<uint8_t>(code);
        // 0x7F is the second zero; zero encodes to 0xFF.
        const uint8_t expected = c == 0x7F ? 0xFF : c;
        EXPECT_EQ(linearToUlaw(ulawToLinear(c)), expected) << "code " << code;
    }
}

TEST(G711Test, EveryAlawCodeSurvivesDecodeAndEncode) {
    for (int code = 0; code < 256; ++code) {
        const auto c = static_cast<uint8_t>(code);
        EXPECT_EQ(linearToAlaw(alawToLinear(c)), c) << "code " << code;
    }
}

// Over every 16-bit input the quantized value never goes down as the input
// goes up, and stays within half a step (the top step for clipped inputs).
TEST(G711Test, QuantizingIsMonotonicAndClose) {
    struct Law {
        const char* name;
        uint8_t (*encode)(int16_t);
        int16_t (*decode)(uint8_t);
    };
    const Law laws[] = {{"ulaw", linearToUlaw, ulawToLinear}, {"alaw", linearToAlaw, alawToLinear}};
    for (const Law& law : laws) {
        int previous = -32768 - 1;
        for (int x = -32768; x <= 32767; ++x) {
            const int y = law.decode(law.encode(static_cast<int16_t>(x)));
            ASSERT_GE(y, previous) << law.name << " at " << x;
            // Steps are at most 1024 wide, so at most 512 off, plus the
            // part of full scale above the top code.
            ASSERT_LE(std::abs(y - x), std::max(512, std::abs(x) - 32124 + 512))
                << law.name << " at " << x;
            previous = y;
        }
    }
}

// ---- Every codec ---------------------------------------------------------

struct CodecCase {
    const char* name;
    uint32_t format;
    size_t frameBytes;
    // The lowest acceptable signal-to-noise ratio for a 1 kHz tone at
    // -10 dBFS, a few dB below what was measured (see ToneSurvivesRoundTrip).
    double snrFloorDb;
};

// Measured with ToneSurvivesRoundTrip (deterministic, so the margin only
// covers other library builds, e.g. a fixed-point libspeex): u-law 37.2 dB and
// a-law 36.4 dB, the usual G.711 figure for a sine this far below full scale.
// GSM 06.10 (24.1 dB) and Speex at 15 kbit/s (27.5 dB) model the spectrum
// rather than the waveform, so their noise is higher.
const CodecCase kCodecs[] = {
    {"ulaw", format::kUlaw, 160, 35.0},
    {"alaw", format::kAlaw, 160, 34.0},
    {"gsm", format::kGsm, 33, 21.0},
    {"speex", format::kSpeex, 38, 24.0},
};

class CodecTest : public testing::TestWithParam<CodecCase> {
protected:
    void SetUp() override {
        codec_ = makeCodec(GetParam().format);
        ASSERT_NE(codec_, nullptr);
    }

    std::unique_ptr<Codec> codec_;
};

Pcm tone(double frequency, double dbfs, size_t samples) {
    const double amplitude = 32767.0 * std::pow(10.0, dbfs / 20.0);
    Pcm pcm(samples);
    for (size_t n = 0; n < samples; ++n) {
        // A phase offset keeps samples off the zero crossings.
        const double phase =
            2 * std::numbers::pi * frequency * static_cast<double>(n) / kSampleRate + 0.3;
        pcm[n] = static_cast<int16_t>(std::lround(amplitude * std::sin(phase)));
    }
    return pcm;
}

std::span<const int16_t, kFrameSamples> frameAt(const Pcm& pcm, size_t frame) {
    return std::span<const int16_t, kFrameSamples>(pcm.data() + frame * kFrameSamples,
                                                   kFrameSamples);
}

// Encodes each frame of pcm into a payload of its own.
std::vector<Bytes> encodeFrames(Codec& codec, const Pcm& pcm) {
    std::vector<Bytes> payloads;
    for (size_t f = 0; f < pcm.size() / kFrameSamples; ++f) {
        codec.encode(frameAt(pcm, f), payloads.emplace_back());
    }
    return payloads;
}

Pcm decodeEach(Codec& codec, const std::vector<Bytes>& payloads) {
    Pcm out;
    for (const Bytes& payload : payloads) {
        EXPECT_TRUE(codec.decode(payload, out));
    }
    return out;
}

struct Alignment {
    double snrDb = -1e9;
    size_t lag = 0;
};

// Codecs may delay the signal: Speex by 80 samples (measured on a chirp,
// where no period confuses the match), GSM not at all. This tries every
// delay up to maxLag and keeps the best SNR, computed on a segment that
// skips the start-up of the decoder. For a tone, lags a period apart nearly
// tie and the search may settle on one that also absorbs part of a
// fractional delay; that is wanted: the figure is the coding noise, not the
// delay.
Alignment bestAlignedSnr(const Pcm& in, const Pcm& out, size_t skip, size_t maxLag) {
    Alignment best;
    const size_t end = std::min(in.size(), out.size()) - maxLag;
    for (size_t lag = 0; lag <= maxLag; ++lag) {
        double signal = 0;
        double noise = 0;
        for (size_t n = skip; n < end; ++n) {
            const double x = in[n];
            const double e = x - out[n + lag];
            signal += x * x;
            noise += e * e;
        }
        const double snr = 10 * std::log10(signal / std::max(noise, 1e-9));
        if (snr > best.snrDb) {
            best = {snr, lag};
        }
    }
    return best;
}

TEST_P(CodecTest, ReportsItsFormat) {
    EXPECT_EQ(codec_->format(), GetParam().format);
}

TEST_P(CodecTest, EncodesOneFrameToItsSize) {
    const Pcm pcm = tone(440, -20, 10 * kFrameSamples);
    for (const Bytes& payload : encodeFrames(*codec_, pcm)) {
        EXPECT_EQ(payload.size(), GetParam().frameBytes);
    }
}

TEST_P(CodecTest, EncodeAppends) {
    const Pcm pcm = tone(440, -20, kFrameSamples);
    Bytes out = {1, 2, 3};
    codec_->encode(frameAt(pcm, 0), out);
    ASSERT_EQ(out.size(), 3 + GetParam().frameBytes);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[2], 3);
}

// 1004 Hz rather than exactly 1 kHz, as telephone test tones do: at 1000 Hz
// the samples repeat every 8, so G.711 is judged on eight codes only and the
// pitch predictors of GSM and Speex see an unnaturally exact period (GSM then
// measured 37 dB and Speex 14 dB).
TEST_P(CodecTest, ToneSurvivesRoundTrip) {
    const Pcm in = tone(1004, -10, 50 * kFrameSamples);
    const Pcm out = decodeEach(*codec_, encodeFrames(*codec_, in));
    ASSERT_EQ(out.size(), in.size());
    // 100 ms for the decoder to settle; delays up to 30 ms are searched.
    const Alignment a = bestAlignedSnr(in, out, 800, 240);
    std::printf("[ measured ] %s: %.1f dB, best lag %zu samples\n", GetParam().name, a.snrDb,
                a.lag);
    EXPECT_GE(a.snrDb, GetParam().snrFloorDb);
}

TEST_P(CodecTest, DecodesSeveralFramesInOnePayload) {
    const Pcm in = tone(600, -15, 6 * kFrameSamples);
    const std::vector<Bytes> payloads = encodeFrames(*codec_, in);

    // Frames glued together, for a decoder that has seen nothing yet, give
    // what a second fresh decoder gives for them one at a time.
    Bytes joined;
    for (const Bytes& p : payloads) {
        joined.insert(joined.end(), p.begin(), p.end());
    }
    auto whole = makeCodec(GetParam().format);
    auto single = makeCodec(GetParam().format);
    Pcm out = {7};
    ASSERT_TRUE(whole->decode(joined, out));
    ASSERT_EQ(out.size(), 1 + in.size());
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(Pcm(out.begin() + 1, out.end()), decodeEach(*single, payloads));
}

TEST_P(CodecTest, RejectsEmptyPayload) {
    Pcm out = {1, 2, 3};
    EXPECT_FALSE(codec_->decode({}, out));
    EXPECT_EQ(out, (Pcm{1, 2, 3}));
}

TEST_P(CodecTest, ConcealsOneFrame) {
    Pcm out = {5};
    codec_->conceal(out);
    ASSERT_EQ(out.size(), 1 + kFrameSamples);
    EXPECT_EQ(out[0], 5);
}

// Garbage must never crash a decoder, and a rejected payload adds nothing.
TEST_P(CodecTest, SurvivesRandomPayloads) {
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<size_t> size(1, 200);
    for (int i = 0; i < 2000; ++i) {
        Bytes payload(size(random));
        for (uint8_t& b : payload) {
            b = static_cast<uint8_t>(byte(random));
        }
        Pcm out = {9};
        if (codec_->decode(payload, out)) {
            EXPECT_GT(out.size(), 1u);
        } else {
            EXPECT_EQ(out, Pcm{9});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecTest, testing::ValuesIn(kCodecs),
                         [](const testing::TestParamInfo<CodecCase>& param) {
                             return std::string(param.param.name);
                         });

// ---- Per codec -----------------------------------------------------------

TEST(G711CodecTest, DecodesAnyNumberOfBytes) {
    for (uint32_t f : {format::kUlaw, format::kAlaw}) {
        auto codec = makeCodec(f);
        for (size_t bytes : {1u, 7u, 160u, 161u, 400u}) {
            Pcm out;
            ASSERT_TRUE(codec->decode(Bytes(bytes, 0x80), out));
            EXPECT_EQ(out.size(), bytes);
        }
    }
}

TEST(GsmCodecTest, RejectsSizesNotAMultipleOfAFrame) {
    auto codec = makeCodec(format::kGsm);
    for (size_t bytes : {1u, 32u, 34u, 65u, 67u}) {
        Pcm out = {1};
        // 0xD is the frame signature, so only the size is wrong.
        EXPECT_FALSE(codec->decode(Bytes(bytes, 0xD0), out)) << bytes;
        EXPECT_EQ(out, Pcm{1});
    }
}

TEST(GsmCodecTest, RejectsFramesWithoutTheSignature) {
    auto codec = makeCodec(format::kGsm);
    Bytes payload(66, 0xD0);
    payload[33] = 0x20;  // second frame broken
    Pcm out;
    EXPECT_FALSE(codec->decode(payload, out));
    EXPECT_TRUE(out.empty());
}

TEST(GsmCodecTest, ConcealsWithSilence) {
    auto codec = makeCodec(format::kGsm);
    Pcm out;
    codec->conceal(out);
    EXPECT_EQ(out, Pcm(kFrameSamples, 0));
}

TEST(G711CodecTest, ConcealsWithSilence) {
    auto codec = makeCodec(format::kUlaw);
    Pcm out;
    codec->conceal(out);
    EXPECT_EQ(out, Pcm(kFrameSamples, 0));
}

TEST(SpeexCodecTest, RunsAtFifteenKilobits) {
    // 38 bytes every 20 ms: 300 bits of frame and 4 of padding.
    void* state = speex_encoder_init(&speex_nb_mode);
    int quality = kSpeexQuality;
    speex_encoder_ctl(state, SPEEX_SET_QUALITY, &quality);
    int bitrate = 0;
    speex_encoder_ctl(state, SPEEX_GET_BITRATE, &bitrate);
    speex_encoder_destroy(state);
    EXPECT_EQ(bitrate, 15000);
}

// Other senders pack several frames bit after bit with one terminator at the
// end; the decoder must give what libspeex itself gives for that packet.
TEST(SpeexCodecTest, DecodesBitPackedFrames) {
    const Pcm in = tone(700, -12, 5 * kFrameSamples);
    void* encoder = speex_encoder_init(&speex_nb_mode);
    int quality = kSpeexQuality;
    speex_encoder_ctl(encoder, SPEEX_SET_QUALITY, &quality);
    SpeexBits bits;
    speex_bits_init(&bits);
    for (size_t f = 0; f < 5; ++f) {
        Pcm frame(in.begin() + static_cast<ptrdiff_t>(f * kFrameSamples),
                  in.begin() + static_cast<ptrdiff_t>((f + 1) * kFrameSamples));
        speex_encode_int(encoder, frame.data(), &bits);
    }
    std::vector<char> packet(static_cast<size_t>(speex_bits_nbytes(&bits)));
    speex_bits_write(&bits, packet.data(), static_cast<int>(packet.size()));
    speex_encoder_destroy(encoder);

    void* decoder = speex_decoder_init(&speex_nb_mode);
    int enhance = 1;
    speex_decoder_ctl(decoder, SPEEX_SET_ENH, &enhance);
    speex_bits_read_from(&bits, packet.data(), static_cast<int>(packet.size()));
    Pcm expected(5 * kFrameSamples);
    for (size_t f = 0; f < 5; ++f) {
        ASSERT_EQ(speex_decode_int(decoder, &bits, expected.data() + f * kFrameSamples), 0);
    }
    speex_decoder_destroy(decoder);
    speex_bits_destroy(&bits);

    // 5 frames of 300 bits share 188 bytes instead of 5 x 38.
    ASSERT_EQ(packet.size(), 188u);
    auto codec = makeCodec(format::kSpeex);
    Pcm out;
    ASSERT_TRUE(codec->decode(Bytes(packet.begin(), packet.end()), out));
    EXPECT_EQ(out, expected);
}

TEST(SpeexCodecTest, RejectsPayloadWithoutFrames) {
    auto codec = makeCodec(format::kSpeex);
    Pcm out;
    // Only a terminator: 0, then mode 15.
    EXPECT_FALSE(codec->decode(Bytes{0x7F}, out));
    EXPECT_TRUE(out.empty());
}

TEST(SpeexCodecTest, ConcealsByContinuingTheSignal) {
    auto codec = makeCodec(format::kSpeex);
    const Pcm in = tone(500, -10, 10 * kFrameSamples);
    Pcm out;
    for (const Bytes& payload : encodeFrames(*codec, in)) {
        ASSERT_TRUE(codec->decode(payload, out));
    }
    Pcm concealed;
    codec->conceal(concealed);
    ASSERT_EQ(concealed.size(), kFrameSamples);
    double energy = 0;
    for (int16_t s : concealed) {
        energy += static_cast<double>(s) * s;
    }
    // Not silence: well above -50 dBFS.
    EXPECT_GT(energy / kFrameSamples, 100.0 * 100.0);
}

// ---- Offered formats -----------------------------------------------------

TEST(CodecFactoryTest, OffersExactlyTheFourCodecs) {
    EXPECT_EQ(playableFormats(), format::kUlaw | format::kAlaw | format::kGsm | format::kSpeex);
}

TEST(CodecFactoryTest, IlbcIsNotOffered) {
    EXPECT_EQ(playableFormats() & format::kIlbc, 0u);
    EXPECT_EQ(makeCodec(format::kIlbc), nullptr);
}

TEST(CodecFactoryTest, MakesOnlySingleKnownFormats) {
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
        EXPECT_EQ(makeCodec(bit) != nullptr, (playableFormats() & bit) != 0) << bit;
    }
    EXPECT_EQ(makeCodec(0), nullptr);
    EXPECT_EQ(makeCodec(format::kUlaw | format::kAlaw), nullptr);
    EXPECT_EQ(makeCodec(format::kSlinear), nullptr);
}

}  // namespace
}  // namespace tavox::media
