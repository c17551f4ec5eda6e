// iLBC against the reference vectors of tests/data/ilbc (see its README):
// the reference decoder's output for the reference bitstreams, its output
// with every 7th frame lost, and our encoder's output decoded again.
#include "media/ilbc/ilbc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "media/ilbc_codec.h"
#include "protocol/constants.h"

namespace tavox::media::ilbc {
namespace {

using Pcm = std::vector<int16_t>;
using Bytes = std::vector<uint8_t>;

constexpr int kLostEvery = 7;       // the vectors' concealment case
constexpr int kSegment = 160;       // segmental SNR segments
constexpr double kSegFloorDb = 40;  // segments this far below the loudest are skipped
constexpr double kSegClampLow = -10;
constexpr double kSegClampHigh = 35;

Bytes readFile(const std::string& name) {
    std::ifstream in(std::string(ILBC_TEST_DATA) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Pcm readPcm(const std::string& name) {
    const Bytes bytes = readFile(name);
    Pcm pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return pcm;
}

struct Quality {
    double snr;
    double segSnr;
};

// SNR and segmental SNR of test against reference, test shifted by shift.
Quality compare(const Pcm& reference, const Pcm& test, size_t shift) {
    const size_t length = std::min(reference.size(), test.size() - shift);
    double signal = 0, noise = 0;
    std::vector<double> segEnergy, segNoise;
    for (size_t at = 0; at + kSegment <= length; at += kSegment) {
        double s = 0, n = 0;
        for (size_t i = at; i < at + kSegment; ++i) {
            const double r = reference[i];
            const double d = r - test[i + shift];
            s += r * r;
            n += d * d;
        }
        segEnergy.push_back(s);
        segNoise.push_back(n);
        signal += s;
        noise += n;
    }
    const double loudest = *std::max_element(segEnergy.begin(), segEnergy.end());
    double sum = 0;
    int counted = 0;
    for (size_t k = 0; k < segEnergy.size(); ++k) {
        if (segEnergy[k] == 0 || segEnergy[k] < loudest * std::pow(10.0, -kSegFloorDb / 10)) {
            continue;
        }
        const double snr =
            segNoise[k] == 0 ? kSegClampHigh : 10 * std::log10(segEnergy[k] / segNoise[k]);
        sum += std::clamp(snr, kSegClampLow, kSegClampHigh);
        ++counted;
    }
    return {10 * std::log10(signal / std::max(noise, 1e-9)), counted ? sum / counted : 0};
}

// Decodes a whole bitstream, concealing the frames lose(k) picks (1-based).
template <typename Lose>
Pcm decodeStream(Mode mode, const Bytes& stream, Lose lose) {
    Decoder decoder(mode);
    const size_t bytes = frameBytes(mode);
    Pcm out;
    for (size_t at = 0, k = 1; at + bytes <= stream.size(); at += bytes, ++k) {
        std::vector<int16_t> frame;
        if (lose(k)) {
            frame = decoder.conceal();
        } else {
            auto decoded = decoder.decode(std::span(stream).subspan(at, bytes));
            EXPECT_TRUE(decoded) << "frame " << k;
            frame = decoded ? *decoded : decoder.conceal();
        }
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

struct Vector {
    const char* signal;
    Mode mode;
    // What the decoder must reach against the reference decoder's output.
    double decodeSnr, decodeSegSnr;
    // ... and with every 7th frame lost.
    double concealSnr, concealSegSnr;
    // The reference encoder and decoder's segmental SNR against the input.
    double referenceSegSnr;
};

Bytes encodeStream(Mode mode, const Pcm& input) {
    Encoder encoder(mode);
    const size_t samples = frameSamples(mode);
    Bytes stream;
    for (size_t at = 0; at + samples <= input.size(); at += samples) {
        const Bytes frame = encoder.encode(std::span(input).subspan(at, samples));
        EXPECT_EQ(frame.size(), static_cast<size_t>(frameBytes(mode)));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

std::string modeName(Mode mode) {
    return mode == Mode::k30ms ? "30" : "20";
}

// Thresholds: an independent implementation is expected to reach 20 dB SNR
// and 24 dB segmental SNR decoding, 13 and 22 dB concealing (the README).
// Ours follows the reference's arithmetic closely and reaches about 80 dB on
// x86-64; 40 dB leaves room for other compilers' floating point (fused
// multiply-add alone costs the reference itself down to 56 dB) while still
// catching any real fault.
constexpr double kCloseSnr = 40;
constexpr double kCloseSegSnr = 30;
const Vector kVectors[] = {
    {"speech", Mode::k30ms, kCloseSnr, kCloseSegSnr, kCloseSnr, kCloseSegSnr, 2.78},
    {"sweep", Mode::k30ms, kCloseSnr, kCloseSegSnr, kCloseSnr, kCloseSegSnr, 7.22},
    {"silence-tone", Mode::k30ms, kCloseSnr, kCloseSegSnr, kCloseSnr, kCloseSegSnr, 5.32},
    {"speech", Mode::k20ms, kCloseSnr, kCloseSegSnr, kCloseSnr, kCloseSegSnr, 2.98},
    {"sweep", Mode::k20ms, kCloseSnr, kCloseSegSnr, kCloseSnr, kCloseSegSnr, 6.92},
    {"silence-tone", Mode::k20ms, kCloseSnr, kCloseSegSnr, kCloseSnr, kCloseSegSnr, 5.44},
};
// An encoder's output should decode within this of the reference encoder's
// segmental SNR against the input, and this close to what the reference
// encoder's bitstream decodes to (both figures from the README).
constexpr double kEncoderSegSnrMargin = 0.5;
constexpr double kEncoderMatchSnr = 15;

size_t enhancerDelay(Mode mode) {
    return mode == Mode::k30ms ? 80 : 40;
}

class IlbcVectorTest : public testing::TestWithParam<Vector> {
protected:
    std::string file(const char* kind) const {
        return std::string(GetParam().signal) + "." + modeName(GetParam().mode) + "." + kind;
    }
};

TEST_P(IlbcVectorTest, DecodesReferenceBitstream) {
    const Vector& v = GetParam();
    const Pcm expected = readPcm(file("dec.raw"));
    const Pcm decoded = decodeStream(v.mode, readFile(file("bit")), [](size_t) { return false; });
    ASSERT_EQ(decoded.size(), expected.size());
    const Quality q = compare(expected, decoded, 0);
    std::printf("  %s: SNR %.2f dB, segSNR %.2f dB\n", file("bit").c_str(), q.snr, q.segSnr);
    EXPECT_GE(q.snr, v.decodeSnr);
    EXPECT_GE(q.segSnr, v.decodeSegSnr);
}

TEST_P(IlbcVectorTest, ConcealsEverySeventhFrame) {
    const Vector& v = GetParam();
    const Pcm expected = readPcm(file("plc.raw"));
    const Pcm decoded =
        decodeStream(v.mode, readFile(file("bit")), [](size_t k) { return k % kLostEvery == 0; });
    ASSERT_EQ(decoded.size(), expected.size());
    const Quality q = compare(expected, decoded, 0);
    std::printf("  %s: SNR %.2f dB, segSNR %.2f dB\n", file("bit").c_str(), q.snr, q.segSnr);
    EXPECT_GE(q.snr, v.concealSnr);
    EXPECT_GE(q.segSnr, v.concealSegSnr);
}

TEST_P(IlbcVectorTest, EncodesCloseToReferenceEncoder) {
    const Vector& v = GetParam();
    const Pcm input = readPcm(std::string(v.signal) + ".raw");
    const Bytes stream = encodeStream(v.mode, input);
    ASSERT_EQ(stream.size(), readFile(file("bit")).size());
    const Pcm decoded = decodeStream(v.mode, stream, [](size_t) { return false; });
    const Quality againstInput = compare(input, decoded, enhancerDelay(v.mode));
    const Quality againstReference = compare(readPcm(file("dec.raw")), decoded, 0);
    std::printf(
        "  encoded %s: segSNR %.2f dB vs input (reference %.2f), SNR %.2f dB vs "
        "reference decoding\n",
        file("bit").c_str(), againstInput.segSnr, v.referenceSegSnr, againstReference.snr);
    EXPECT_GE(againstInput.segSnr, v.referenceSegSnr - kEncoderSegSnrMargin);
    EXPECT_GE(againstReference.snr, kEncoderMatchSnr);
}

INSTANTIATE_TEST_SUITE_P(Vectors, IlbcVectorTest, testing::ValuesIn(kVectors),
                         [](const testing::TestParamInfo<Vector>& param) {
                             std::string name = param.param.signal;
                             std::erase(name, '-');
                             return name + modeName(param.param.mode);
                         });

// ---- payload layout ----------------------------------------------------------

const Mode kModes[] = {Mode::k30ms, Mode::k20ms};

TEST(IlbcPayloadTest, ReferenceFramesRepackToTheSameBytes) {
    for (const char* signal : {"speech", "sweep", "silence-tone"}) {
        for (const Mode mode : kModes) {
            const ModeConfig& config = modeConfig(mode);
            const Bytes stream = readFile(std::string(signal) + "." + modeName(mode) + ".bit");
            for (size_t at = 0; at + config.bytes <= stream.size(); at += config.bytes) {
                const std::span<const uint8_t> frame(stream.data() + at, config.bytes);
                FrameParams params;
                ASSERT_TRUE(unpackFrame(config, frame, params));
                Bytes repacked(config.bytes);
                packFrame(config, params, repacked.data());
                ASSERT_TRUE(std::equal(repacked.begin(), repacked.end(), frame.begin()))
                    << signal << " " << modeName(mode) << " frame at byte " << at;
            }
        }
    }
}

// Where RFC 3951's table of section 3.8 puts single fields: the class-1 LSF
// bits (40 in 30 ms frames, 20 in 20 ms frames) come first, then the 3 or 2
// bits of the start block; the last bit of the frame is the empty flag.
TEST(IlbcPayloadTest, FieldsLandWhereTheLayoutPutsThem) {
    struct Case {
        Mode mode;
        int startBlock;
        size_t byte;
        uint8_t value;
    };
    const Case cases[] = {
        {Mode::k30ms, 5, 5, 0xA0},  // bits 40-42: 101
        {Mode::k30ms, 1, 5, 0x20},
        {Mode::k20ms, 3, 2, 0x0C},  // bits 20-21: 11
        {Mode::k20ms, 2, 2, 0x08},
    };
    for (const Case& c : cases) {
        const ModeConfig& config = modeConfig(c.mode);
        FrameParams params;
        params.startBlock = c.startBlock;
        params.emptyFlag = 1;
        Bytes frame(config.bytes);
        packFrame(config, params, frame.data());
        for (size_t i = 0; i < frame.size(); ++i) {
            uint8_t expected = i == c.byte ? c.value : 0;
            if (i + 1 == frame.size()) {
                expected |= 0x01;
            }
            EXPECT_EQ(frame[i], expected) << modeName(c.mode) << " byte " << i;
        }
    }
}

// ---- bad input --------------------------------------------------------------

TEST(IlbcDecoderTest, RefusesPayloadsOfAnotherSize) {
    for (const Mode mode : kModes) {
        Decoder decoder(mode);
        const Bytes stream = readFile("speech." + modeName(mode) + ".bit");
        for (size_t size = 0; size <= 2 * static_cast<size_t>(frameBytes(mode)) + 1; ++size) {
            if (size == static_cast<size_t>(frameBytes(mode))) {
                continue;
            }
            // Exactly as long as the payload, so that a read past it shows
            // under AddressSanitizer.
            const Bytes payload(stream.begin(), stream.begin() + size);
            EXPECT_FALSE(decoder.decode(payload)) << modeName(mode) << " size " << size;
        }
    }
}

// A frame with the empty flag set or its start state outside the frame is
// refused, and the decoder carries on as if it had never seen it.
TEST(IlbcDecoderTest, RefusesInvalidFramesWithoutChangingState) {
    for (const Mode mode : kModes) {
        const ModeConfig& config = modeConfig(mode);
        const Bytes stream = readFile("speech." + modeName(mode) + ".bit");
        Decoder clean(mode);
        Decoder disturbed(mode);
        constexpr size_t kFrames = 40;
        for (size_t k = 0; k < kFrames; ++k) {
            const std::span<const uint8_t> frame(stream.data() + k * config.bytes, config.bytes);
            FrameParams params;
            ASSERT_TRUE(unpackFrame(config, frame, params));
            Bytes bad(config.bytes);
            const int invalidStarts[] = {0, config.subBlocks};
            for (const int start : invalidStarts) {
                FrameParams broken = params;
                broken.startBlock = start;
                packFrame(config, broken, bad.data());
                // The start block field may be too narrow for subBlocks.
                FrameParams read;
                unpackFrame(config, bad, read);
                if (read.startBlock == start) {
                    EXPECT_FALSE(disturbed.decode(bad)) << "start " << start;
                }
            }
            FrameParams marked = params;
            marked.emptyFlag = 1;
            packFrame(config, marked, bad.data());
            EXPECT_FALSE(disturbed.decode(bad));

            const auto expected = clean.decode(frame);
            const auto got = disturbed.decode(frame);
            ASSERT_TRUE(expected && got);
            ASSERT_EQ(*expected, *got) << modeName(mode) << " frame " << k;
        }
    }
}

// Whatever arrives, the decoder answers with a whole frame or a refusal,
// and concealment after garbage still gives whole frames.
TEST(IlbcDecoderTest, RandomPayloadsGiveWholeFramesOrRefusal) {
    std::mt19937 random(20261214);
    for (const Mode mode : kModes) {
        Decoder decoder(mode);
        const size_t samples = frameSamples(mode);
        int decoded = 0;
        for (int round = 0; round < 3000; ++round) {
            const bool rightSize = round % 4 != 0;
            const size_t size = rightSize ? static_cast<size_t>(frameBytes(mode)) : random() % 120;
            Bytes payload(size);
            for (uint8_t& byte : payload) {
                byte = static_cast<uint8_t>(random());
            }
            if (const auto frame = decoder.decode(payload)) {
                EXPECT_EQ(frame->size(), samples);
                ++decoded;
            } else {
                EXPECT_EQ(decoder.conceal().size(), samples);
            }
        }
        // About half of the random frames have a valid start block and a
        // clear empty flag: they must decode.
        EXPECT_GT(decoded, 500) << modeName(mode);
    }
}

// ---- behind the Codec interface ------------------------------------------

// 20 ms blocks in, whole 30 ms frames out, the same bytes as the encoder
// gives directly; payloads of whole frames decode, others are refused.
TEST(IlbcCodecTest, CarriesThirtyMsFramesThroughTwentyMsBlocks) {
    const Pcm input = readPcm("speech.raw");
    const auto codec = makeIlbcCodec(Mode::k30ms);
    EXPECT_EQ(codec->format(), iax::format::kIlbc);
    Encoder direct(Mode::k30ms);
    Bytes viaCodec, expected;
    constexpr size_t kBlocks = 30;  // 600 ms: 20 frames
    for (size_t b = 0; b < kBlocks; ++b) {
        codec->encode(std::span<const int16_t, kFrameSamples>(input.data() + b * kFrameSamples,
                                                              kFrameSamples),
                      viaCodec);
    }
    const size_t samples = frameSamples(Mode::k30ms);
    for (size_t at = 0; at + samples <= kBlocks * kFrameSamples; at += samples) {
        const Bytes frame = direct.encode(std::span(input).subspan(at, samples));
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(viaCodec, expected);

    Pcm out{1, 2, 3};
    EXPECT_FALSE(codec->decode(std::span(viaCodec).first(49), out));
    EXPECT_FALSE(codec->decode({}, out));
    EXPECT_EQ(out, (Pcm{1, 2, 3}));
    ASSERT_TRUE(codec->decode(std::span(viaCodec).first(100), out));
    EXPECT_EQ(out.size(), 3 + 2 * samples);
    Decoder reference(Mode::k30ms);
    const Pcm first = *reference.decode(std::span(viaCodec).first(50));
    EXPECT_TRUE(std::equal(first.begin(), first.end(), out.begin() + 3));
    codec->conceal(out);
    EXPECT_EQ(out.size(), 3 + 3 * samples);
}

}  // namespace
}  // namespace tavox::media::ilbc
