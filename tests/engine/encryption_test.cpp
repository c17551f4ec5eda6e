// AES-128 frame encryption against answers computed outside the project:
// the keys with `printf %s CHALLENGE+SECRET | md5sum`, the ciphertexts with
// `openssl enc -aes-128-cbc -K KEY -iv 0...0 -nopad` over the padding and
// the frame as the wire format lays them out.
#include "protocol/encryption.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "protocol/constants.h"
#include "protocol/md5.h"
#include "protocol/session.h"

namespace tavox::iax {
namespace {

// Converts the text two digits at a time, so an odd trailing digit is dropped by the i + 1 < size
// test; for example "0a10" gives {10, 16}.
Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// Writes the high nibble then the low one in lowercase, so byte 0xA3 becomes "a3", the same form
// md5sum and the md5Answer text use.
std::string toHex(std::span<const uint8_t> bytes) {
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    for (const uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Copies at most key.size() bytes: longer text is cut, and shorter text leaves the rest of the
// value-initialised key at zero.
Key keyFromHex(std::string_view hex) {
    const Bytes bytes = fromHex(hex);
    Key key{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), key.size()), key.begin());
    return key;
}

// The call used by the known answers: its challenge, secret and the key
// printf %s 1234567890pelora-secret | md5sum gave.
constexpr std::string_view kChallenge = "1234567890";
constexpr std::string_view kSecret = "pelora-secret";
constexpr std::string_view kKeyHex = "ddb4b1cce3555eecd1eb5123bb82ee9f";

// Padding handed to seal(): A0, A1, ... BF.
Bytes fixedPadding() {
    // The same bytes on every call make seal() repeatable, so its output can be compared with the
    // fixed ciphertexts below.
    Bytes padding(kMinPadding + kCipherBlock);
    for (size_t i = 0; i < padding.size(); ++i) {
        padding[i] = static_cast<uint8_t>(0xA0 + i);
    }
    return padding;
}

// 20 ms of u-law (160 bytes) after a mini header: source call 2, time 0x1234.
Bytes ulawMiniFrame() {
    // Samples are i * 7 cut to eight bits, giving a 164-byte frame; sealed it becomes 194 bytes,
    // so its padding is 30.
    Bytes frame = fromHex("00021234");
    for (int i = 0; i < 160; ++i) {
        frame.push_back(static_cast<uint8_t>(i * 7));
    }
    return frame;
}

// A cipher with one key both ways, as a call starts.
struct KeyedCipher : FrameCipher {
    // Both directions get the same key, so one object can open what it sealed itself, which each
    // round trip below relies on.
    explicit KeyedCipher(const Key& key) {
        setSendKey(key);
        setReceiveKey(key);
    }
};

TEST(EncryptionTest, KeyIsTheRawMd5OfChallengeAndSecret) {
    const struct {
        std::string_view challenge;
        std::string_view secret;
        std::string_view md5Hex;  // from md5sum
    } cases[] = {
        {kChallenge, kSecret, kKeyHex},
        {"", "", "d41d8cd98f00b204e9800998ecf8427e"},
    };
    for (const auto& c : cases) {
        // The optional is dereferenced without a check, so a derivation that failed here would be
        // undefined, not a test failure.
        const Key key = *deriveKey(c.challenge, c.secret);
        EXPECT_EQ(toHex(key), c.md5Hex) << c.challenge;
        // The key is what the AUTHREP carries as text.
        EXPECT_EQ(toHex(key), md5Answer(c.challenge, c.secret)) << c.challenge;
    }
    // A secret differing only in one letter's case must give a different key.
    EXPECT_NE(*deriveKey(kChallenge, "pelora-secreT"), *deriveKey(kChallenge, kSecret));
}

TEST(EncryptionTest, PaddingFillsToWholeBlocksWithSixteenToThirtyOneBytes) {
    const struct {
        size_t length;
        size_t padding;
    } table[] = {{1, 31},  {8, 24},  {15, 17}, {16, 16}, {17, 31},
                 {32, 16}, {33, 31}, {42, 22}, {162, 30}};
    for (const auto& row : table) {
        EXPECT_EQ(paddingFor(row.length), row.padding) << row.length;
    }
    // Checks every length up to 300, not just the table: padding stays in 16..31 and always
    // completes whole cipher blocks.
    for (size_t length = 1; length <= 300; ++length) {
        const size_t padding = paddingFor(length);
        EXPECT_GE(padding, 16u) << length;
        EXPECT_LE(padding, 31u) << length;
        EXPECT_EQ((length + padding) % kCipherBlock, 0u) << length;
    }
}

TEST(EncryptionTest, SealedFramesMatchOpensslAndOpenAgain) {
    const struct {
        const char* name;
        Bytes clear;
        size_t clearBytes;
        size_t sealedSize;
        std::string_view sealedHex;
    } cases[] = {
        // ACK: calls 2 -> 5, time 1000, oseq 1, iseq 2.
        {"ack", fromHex("80020005000003e801020604"), kClearFullBytes, 36,
         "8002000537765c04afb8bc9096ad118cec8bc3424b2c4a06acd107e4f04c798e4c46e09e"},
        // AUTHREP with the MD5 answer of the call (IE 16, 32 bytes of hex).
        {"authrep",
         [] {
             Bytes f = fromHex("80020005000003f2010106091020");
             f.insert(f.end(), kKeyHex.begin(), kKeyHex.end());
             return f;
         }(),
         kClearFullBytes, 68,
         "800200054aefdc3728e565c63f894d2eef5c2dfbf5b2e8d199f898307f1bbf0467a06fe076202c2235da7489"
         "6b6303048dcb5553970aed28b196291fc9433cc94a18781c"},
        {"mini", ulawMiniFrame(), kClearMiniBytes, 194,
         "00025e40687c1312486f98157874e880e498759d9768972483e3667f1dd2b2061d0cc148053a60876c5431"
         "41718dcde716a78b0e63fe85e6faeba0a7de0e908de749fc7eeacd2a8002b4526266f84cdac0dba4a56df3"
         "849d3356dbab2670923fa5142b4d33cd4a6660169f2e1d461c8cd26347265d4bcea9b924eba92e85efc0b1"
         "a945f1764a520878897bdbf87290474031f31a681abadb3ccc891f989820118494abe5c2d69a109e6b3204"
         "d67e32f32fa7b0998a231a3d6b3404075d875e554f22"},
    };
    // Sizes follow from the clear bytes kept: the ACK's 12 bytes leave 8 to encrypt, padding 24,
    // total 36; the AUTHREP's 46 leave 42, padding 22, total 68.
    KeyedCipher cipher(*deriveKey(kChallenge, kSecret));
    for (const auto& c : cases) {
        Bytes datagram = c.clear;
        ASSERT_TRUE(cipher.seal(datagram, c.clearBytes, fixedPadding())) << c.name;
        EXPECT_EQ(datagram.size(), c.sealedSize) << c.name;
        EXPECT_EQ(toHex(datagram), c.sealedHex) << c.name;
        // Seal must leave the clear part, the call numbers, exactly as it was.
        EXPECT_TRUE(std::equal(c.clear.begin(), c.clear.begin() + c.clearBytes, datagram.begin()))
            << c.name;
        Bytes opened;
        // Opening strips the padding, so the result equals the whole unsealed frame, header
        // included.
        ASSERT_TRUE(cipher.open(datagram, c.clearBytes, opened)) << c.name;
        EXPECT_EQ(opened, c.clear) << c.name;
    }
}

TEST(EncryptionTest, ChangedBlockChangesItAndEveryLaterCipherBlockOnly) {
    KeyedCipher cipher(*deriveKey(kChallenge, kSecret));
    const Bytes frame = ulawMiniFrame();
    // Padding is worked out on the encrypted part only, the frame minus its clear bytes, just as
    // seal() does.
    const size_t padding = paddingFor(frame.size() - kClearMiniBytes);
    Bytes original = frame;
    ASSERT_TRUE(cipher.seal(original, kClearMiniBytes, fixedPadding()));
    const size_t blocks = (original.size() - kClearMiniBytes) / kCipherBlock;
    // blocks - 1 is the last cipher block, where no later block can change.
    for (const size_t changedBlock : {size_t{2}, size_t{5}, blocks - 1}) {
        // A byte of the frame that lands in plaintext block changedBlock.
        const size_t at = kClearMiniBytes + changedBlock * kCipherBlock + 3 - padding;
        Bytes changed = frame;
        changed[at] ^= 0x01;
        ASSERT_TRUE(cipher.seal(changed, kClearMiniBytes, fixedPadding()));
        for (size_t block = 0; block < blocks; ++block) {
            const auto begin = static_cast<std::ptrdiff_t>(kClearMiniBytes + block * kCipherBlock);
            const bool same =
                std::equal(original.begin() + begin, original.begin() + begin + kCipherBlock,
                           changed.begin() + begin);
            // Cipher block chaining: earlier blocks stay identical, while the changed block and
            // every one after it differ.
            EXPECT_EQ(same, block < changedBlock) << "block " << block << " of " << changedBlock;
        }
    }
}

TEST(EncryptionTest, OpenRefusesWhatCannotBeAFrame) {
    KeyedCipher cipher(*deriveKey(kChallenge, kSecret));
    // Preset so the check after the loop shows that a refused open leaves its output untouched.
    Bytes out = {0x55};
    const struct {
        const char* what;
        size_t size;
    } refused[] = {
        {"shorter than the clear part", 3},
        {"nothing after the call numbers", kClearFullBytes},
        {"not whole blocks", kClearFullBytes + 2 * kCipherBlock - 1},
        {"not whole blocks, longer", kClearFullBytes + 2 * kCipherBlock + 1},
        // One block is padding only: its count would reach past the end.
        {"a single block", kClearFullBytes + kCipherBlock},
    };
    for (const auto& r : refused) {
        const Bytes datagram(r.size, 0x80);
        EXPECT_FALSE(cipher.open(datagram, kClearFullBytes, out)) << r.what;
    }
    EXPECT_EQ(out, Bytes{0x55});

    // Without keys, open refuses even a length that would otherwise be accepted.
    FrameCipher unkeyed;
    EXPECT_FALSE(
        unkeyed.open(Bytes(kClearFullBytes + 2 * kCipherBlock, 0x80), kClearFullBytes, out));

    // Every length round-trips.
    for (size_t length = 1; length <= 200; ++length) {
        Bytes frame(kClearFullBytes + length);
        for (size_t i = 0; i < frame.size(); ++i) {
            frame[i] = static_cast<uint8_t>(i * 13 + length);
        }
        Bytes sealed = frame;
        // Seal here draws its own padding, so only the size and the round trip can be checked, not
        // the bytes.
        ASSERT_TRUE(cipher.seal(sealed, kClearFullBytes)) << length;
        EXPECT_EQ(sealed.size(), frame.size() + paddingFor(length)) << length;
        Bytes opened;
        ASSERT_TRUE(cipher.open(sealed, kClearFullBytes, opened)) << length;
        EXPECT_EQ(opened, frame) << length;
    }
}

TEST(EncryptionTest, RandomPaddingDiffersButOpensToTheSameFrame) {
    KeyedCipher cipher(*deriveKey(kChallenge, kSecret));
    const Bytes frame = ulawMiniFrame();
    Bytes first = frame;
    Bytes second = frame;
    ASSERT_TRUE(cipher.seal(first, kClearMiniBytes));
    ASSERT_TRUE(cipher.seal(second, kClearMiniBytes));
    // Fresh random padding changes the whole ciphertext even for the same frame and key.
    EXPECT_NE(first, second);
    Bytes openedFirst;
    Bytes openedSecond;
    ASSERT_TRUE(cipher.open(first, kClearMiniBytes, openedFirst));
    ASSERT_TRUE(cipher.open(second, kClearMiniBytes, openedSecond));
    // Open discards whatever padding was used, so both datagrams yield the original frame.
    EXPECT_EQ(openedFirst, frame);
    EXPECT_EQ(openedSecond, frame);
}

// --- sessions ----------------------------------------------------------------

const Address kA{0x7F000001, 5000};
const Address kB{0x7F000001, 6000};
const TimePoint kStart = TimePoint{} + std::chrono::hours(1);

struct EncryptedPair {
    // Each session is given the other's address here and the other's call number below, and both
    // encrypt with the same key.
    Session a{1, kB, kStart};
    Session b{2, kA, kStart};
    explicit EncryptedPair(const Key& key) {
        a.setRemoteCall(2);
        b.setRemoteCall(1);
        a.encryptWith(key);
        b.encryptWith(key);
    }
};

// The full frame a session gets out of an encrypted datagram, if any.
std::optional<FullFrame> openFull(const Session& session, const Bytes& datagram) {
    Bytes clear;
    // Returns nothing when the bytes do not open, do not parse, or parse as a mini frame.
    if (!session.open(datagram, clear)) {
        return std::nullopt;
    }
    std::optional<Frame> frame = parseFrame(clear);
    if (!frame || !std::holds_alternative<FullFrame>(*frame)) {
        return std::nullopt;
    }
    return std::get<FullFrame>(*frame);
}

TEST(EncryptionTest, EncryptedSessionsExchangeFramesAndAcks) {
    EncryptedPair p(*deriveKey(kChallenge, kSecret));
    Outbox out;
    const Bytes payload = {1, 2, 3};
    p.a.send(frame_type::kText, 0, payload, kStart + Millis(5), out);
    ASSERT_EQ(out.size(), 1u);
    const Bytes& sent = out[0].bytes;
    // The 12-byte header plus 3 payload bytes leave 11 to encrypt; padding 21 brings that to 32,
    // two blocks.
    EXPECT_EQ(sent.size(), kClearFullBytes + 2 * kCipherBlock);
    // Only the call numbers are readable on the wire; everything after them is ciphertext.
    EXPECT_EQ(toHex(std::span(sent).first(kClearFullBytes)), "80010002");

    const std::optional<FullFrame> text = openFull(p.b, sent);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->type, frame_type::kText);
    EXPECT_EQ(text->payload, payload);
    Outbox replies;
    ASSERT_EQ(p.b.receive(*text, kStart + Millis(6), replies), Session::Verdict::Deliver);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].bytes.size(), 36u);  // the ACK, sealed
    const std::optional<FullFrame> ack = openFull(p.a, replies[0].bytes);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->subclass, cmd::kAck);
    Outbox none;
    p.a.receive(*ack, kStart + Millis(7), none);
    // The ACK answers a's only outstanding frame, so a has nothing left to resend.
    EXPECT_TRUE(p.a.settled());

    // A mini frame: sealed by one side, opened by the other.
    Bytes mini = ulawMiniFrame();
    ASSERT_TRUE(p.a.sealMini(mini));
    // 164 bytes grow to 194, the same size as the fixed mini case above.
    EXPECT_EQ(mini.size(), 194u);
    Bytes clear;
    ASSERT_TRUE(p.b.open(mini, clear));
    EXPECT_EQ(clear, ulawMiniFrame());

    // A session in clear neither seals nor opens.
    Session plain(3, kA, kStart);
    Bytes untouched = ulawMiniFrame();
    // A session without a key reports success and passes the mini frame through unchanged, yet
    // refuses to open an encrypted one.
    EXPECT_TRUE(plain.sealMini(untouched));
    EXPECT_EQ(untouched, ulawMiniFrame());
    EXPECT_FALSE(plain.open(mini, clear));
}

TEST(EncryptionTest, RotatedKeyServesLaterFramesWhileARetransmissionKeepsItsBytes) {
    const Key first = *deriveKey(kChallenge, kSecret);
    const Key second = keyFromHex("000102030405060708090a0b0c0d0e0f");
    EncryptedPair p(first);
    Outbox out;
    p.a.send(frame_type::kIax, cmd::kPing, {}, kStart, out);
    const Bytes before = out.at(0).bytes;
    // Only frames sent after this call use the second key; a receive key is changed separately.
    p.a.rotateSendKey(second);
    p.a.send(frame_type::kIax, cmd::kLagRq, {}, kStart + Millis(1), out);
    const Bytes after = out.at(1).bytes;

    // The receiver still on the first key reads the earlier frame, not the later.
    const std::optional<FullFrame> ping = openFull(p.b, before);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->subclass, cmd::kPing);
    const std::optional<FullFrame> garbage = openFull(p.b, after);
    // A wrong key may make open fail or yield bytes that happen to parse, so the test only
    // requires that the LAGRQ is not recovered.
    EXPECT_FALSE(garbage && garbage->type == frame_type::kIax && garbage->subclass == cmd::kLagRq);

    // Taking the new key, it reads the later one; the earlier no longer.
    p.b.takeReceiveKey(second);
    const std::optional<FullFrame> lagrq = openFull(p.b, after);
    ASSERT_TRUE(lagrq);
    EXPECT_EQ(lagrq->subclass, cmd::kLagRq);
    const std::optional<FullFrame> stale = openFull(p.b, before);
    EXPECT_FALSE(stale && stale->type == frame_type::kIax && stale->subclass == cmd::kPing);

    // Unacknowledged, the PING goes again as first sealed: only the
    // retransmission bit in the clear part differs.
    Outbox again;
    // The retransmission reuses the bytes sealed under the first key rather than sealing again
    // under the current one.
    ASSERT_TRUE(p.a.onTimer(kStart + Session::kFirstRetransmit, again));
    ASSERT_FALSE(again.empty());
    Bytes expected = before;
    // Sets the retransmission bit in the clear part; every encrypted byte must match the first
    // send.
    expected[2] |= 0x80;
    EXPECT_EQ(again[0].bytes, expected);

    // The other direction keeps the first key: a's receive key never changed.
    Outbox fromB;
    // b's send key is still the first key, and a's receive key is unchanged, so this PING still
    // opens.
    p.b.send(frame_type::kIax, cmd::kPing, {}, kStart + Millis(2), fromB);
    const std::optional<FullFrame> back = openFull(p.a, fromB.at(0).bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->subclass, cmd::kPing);
}

}  // namespace
}  // namespace tavox::iax
