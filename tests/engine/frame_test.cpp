/*
 * Checks the wire codec against hand-built byte strings: full and mini frame headers in both
 * directions, the one-byte subclass form, datagrams the parser must refuse, and the information
 * element list with its typed readers. Each encode test also parses its own output back, so a
 * change made to only one direction fails here.
 */
#include "protocol/frame.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "protocol/constants.h"
#include "protocol/ies.h"

namespace tavox::iax {
namespace {

TEST(FrameTest, FullFrameHeaderLayout) {
    FullFrame f;
    f.sourceCall = 0x1234;
    f.destCall = 0x0567;
    f.retransmitted = true;
    f.timestamp = 0x01020304;
    f.oseq = 7;
    f.iseq = 9;
    f.type = frame_type::kIax;
    f.subclass = cmd::kRegReq;
    f.payload = {0x06, 0x01, 'a'};
    const Bytes bytes = encodeFullFrame(f);
    // 0x92 0x34 is source call 0x1234 with its top bit set for a full frame, and 0x85 0x67 is
    // destination 0x0567 with its top bit set for retransmitted. After them come the big-endian
    // timestamp, oseq, iseq, type 6 and subclass 13.
    const Bytes expected = {0x92, 0x34, 0x85, 0x67, 0x01, 0x02, 0x03, 0x04,
                            7,    9,    6,    13,   0x06, 0x01, 'a'};
    EXPECT_EQ(bytes, expected);

    const std::optional<Frame> parsed = parseFrame(bytes);
    ASSERT_TRUE(parsed);
    const FullFrame& g = std::get<FullFrame>(*parsed);
    EXPECT_EQ(g.sourceCall, f.sourceCall);
    EXPECT_EQ(g.destCall, f.destCall);
    EXPECT_TRUE(g.retransmitted);
    EXPECT_EQ(g.timestamp, f.timestamp);
    EXPECT_EQ(g.oseq, 7);
    EXPECT_EQ(g.iseq, 9);
    EXPECT_EQ(g.type, frame_type::kIax);
    EXPECT_EQ(g.subclass, cmd::kRegReq);
    EXPECT_EQ(g.payload, f.payload);
}

TEST(FrameTest, MiniFrameCarriesTheLow16BitsOfTheTimestamp) {
    const uint8_t payload[] = {1, 2, 3};
    const Bytes bytes = encodeMiniFrame(MiniFrame{0x0042, 0xBEEF, payload});
    // The header is only four bytes: the source call with its top bit clear, unlike a full frame,
    // then the low 16 bits of the timestamp, big-endian.
    EXPECT_EQ(bytes, (Bytes{0x00, 0x42, 0xBE, 0xEF, 1, 2, 3}));
    const std::optional<Frame> parsed = parseFrame(bytes);
    ASSERT_TRUE(parsed);
    ASSERT_TRUE(std::holds_alternative<MiniFrame>(*parsed));
    EXPECT_EQ(std::get<MiniFrame>(*parsed).sourceCall, 0x42);
    EXPECT_EQ(std::get<MiniFrame>(*parsed).timestamp, 0xBEEF);
    EXPECT_TRUE(std::ranges::equal(std::get<MiniFrame>(*parsed).payload, payload));
}

TEST(FrameTest, SubclassCompression) {
    const struct {
        uint32_t subclass;
        std::optional<uint8_t> byte;
    } cases[] = {
        {0, 0x00},
        {4, 0x04},
        {0x7F, 0x7F},
        {format::kSpeex, 0x89},
        {format::kIlbc, 0x8A},
        {0x80, 0x87},
        {0xFF, 0xFF},
        {0x80000000u, 0x9F},
        {0x300, std::nullopt},
    };
    // Values up to 0x7F are stored as they are, while 0x80 becomes 0x87 and 0x80000000 becomes
    // 0x9F, 0x80 plus the exponent of two. 0x300 has no one-byte form. Every case that compresses
    // must also expand back unchanged.
    for (const auto& c : cases) {
        EXPECT_EQ(compressSubclass(c.subclass), c.byte) << c.subclass;
        if (c.byte) {
            EXPECT_EQ(uncompressSubclass(*c.byte), c.subclass) << c.subclass;
        }
    }
    EXPECT_EQ(uncompressSubclass(0xA0), std::nullopt);  // 2 to the 32
}

TEST(FrameTest, MalformedDatagramsAreRejected) {
    // None of these may parse: the first three end before any header does, and the last has a
    // whole header whose subclass byte cannot be expanded.
    const Bytes cases[] = {
        {},
        {0x80},
        {0x80, 0x01, 0x00},
        {0x80, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 6},        // 11 bytes: a cut header
        {0x00, 0x00, 0x01, 0x02, 0x03},                       // meta frame
        {0x80, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 2, 0xA5},  // subclass 2^37
    };
    for (const Bytes& b : cases) {
        EXPECT_FALSE(parseFrame(b).has_value()) << b.size();
    }
}

TEST(IesTest, EncodeParseAndTypedReads) {
    Ies ies;
    ies.addString(ie::kUsername, "alice")
        .addU16(ie::kRefresh, 300)
        .addU32(ie::kFormat, format::kSpeex)
        .addU8(ie::kCauseCode, 16)
        .addEmpty(ie::kCallToken);
    const Bytes bytes = ies.encode();
    // Elements are written as id, length, value in the order added, so the first seven bytes are
    // the username: id 6, length 5, then the five letters.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 7), (Bytes{6, 5, 'a', 'l', 'i', 'c', 'e'}));
    const std::optional<Ies> parsed = Ies::parse(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->string(ie::kUsername), "alice");
    EXPECT_EQ(parsed->u16(ie::kRefresh), 300);
    EXPECT_EQ(parsed->u32(ie::kFormat), format::kSpeex);
    EXPECT_EQ(parsed->u8(ie::kCauseCode), 16);
    EXPECT_TRUE(parsed->has(ie::kCallToken));
    EXPECT_EQ(parsed->raw(ie::kCallToken)->size(), 0u);
    // A number is read only from an element of its own size.
    EXPECT_EQ(parsed->u16(ie::kFormat), std::nullopt);
    EXPECT_EQ(parsed->string(ie::kChallenge), std::nullopt);
}

TEST(IesTest, TruncatedElementsAreMalformedAndLongValuesAreCut) {
    // A lone id with no length byte is malformed, and so is a length of 3 with only 2 value bytes;
    // an empty list is valid.
    EXPECT_FALSE(Ies::parse(Bytes{6}).has_value());
    EXPECT_FALSE(Ies::parse(Bytes{6, 3, 'a', 'b'}).has_value());
    EXPECT_TRUE(Ies::parse(Bytes{}).has_value());
    Ies ies;
    // The length field is one byte, so a 300-character value is written cut to 255 and reads back
    // at that size.
    ies.addString(ie::kCause, std::string(300, 'x'));
    EXPECT_EQ(Ies::parse(ies.encode())->string(ie::kCause)->size(), 255u);
}

}  // namespace
}  // namespace tavox::iax
