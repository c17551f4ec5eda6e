// Mid-call controls against a scripted server: DTMF as BEGIN and END, codec
// negotiation in both directions, QUELCH and hold. The server's side follows
// RFC 5456 and what IAX2 servers put on the wire.
#include <gtest/gtest.h>

#include <optional>

#include "engine/event_lists.h"
#include "protocol/client.h"
#include "protocol/codec_choice.h"
#include "protocol/constants.h"
#include "voice_path.h"

namespace tavox {
namespace {

using namespace iax;
using std::chrono::milliseconds;

const Address kServer{0x0A000002, 4569};
const TimePoint kStart = TimePoint{} + std::chrono::hours(1);
const uint32_t kPlayable = format::kUlaw | format::kAlaw | format::kGsm | format::kSpeex;

struct WireFrame {
    uint8_t type = 0;
    uint32_t subclass = 0;
    uint32_t timestamp = 0;
    bool operator==(const WireFrame&) const = default;
};

class CallControlTest : public ::testing::Test {
protected:
    static ClientOptions options() {
        ClientOptions o;
        o.calls = 2;
        o.playableFormats = kPlayable;
        return o;
    }

    // Places a call on slot callNo and has the server accept and answer it.
    void answeredCall(int callNo, Session& server) {
        client.selectCall(callNo, now);
        client.call("10.0.0.2/600", now);
        FullFrame request;
        for (const Datagram& d : client.takeOutbox()) {
            request = std::get<FullFrame>(*parseFrame(d.bytes));
        }
        server.setRemoteCall(request.sourceCall);
        Outbox out;
        server.receive(request, now, out);
        server.send(frame_type::kIax, cmd::kAccept,
                    Ies().addU32(ie::kFormat, format::kUlaw).encode(), now, out);
        server.send(frame_type::kControl, control::kAnswer, {}, now, out);
        deliver(out);
        client.takeOutbox();
        client.takeEvents();
    }

    void deliver(const Outbox& out) {
        for (const Datagram& d : out) {
            client.receive(d.bytes, kServer, now);
        }
    }

    void fromServer(Session& server, uint8_t type, uint32_t subclass, const Ies& ies = {}) {
        Outbox out;
        server.send(type, subclass, ies.encode(), now, out);
        deliver(out);
    }

    // The full frames sent to the server other than ACKs, as the server's
    // session takes them (so that its sequence numbers keep up).
    std::vector<WireFrame> wire(Session& server, std::vector<FullFrame>* frames = nullptr) {
        return wireOf(client.takeOutbox(), server, frames);
    }
    // Those of out that go to server's call.
    std::vector<WireFrame> wireOf(const Outbox& sent, Session& server,
                                  std::vector<FullFrame>* frames = nullptr) {
        std::vector<WireFrame> out;
        Outbox acks;
        for (const Datagram& d : sent) {
            const std::optional<Frame> frame = parseFrame(d.bytes);
            const auto* f = std::get_if<FullFrame>(&*frame);
            if (!f || f->destCall != server.localCall() ||
                (f->type == frame_type::kIax && f->subclass == cmd::kAck)) {
                continue;
            }
            server.receive(*f, now, acks);
            deliver(acks);
            acks.clear();
            out.push_back({f->type, f->subclass, f->timestamp});
            if (frames) {
                frames->push_back(*f);
            }
        }
        return out;
    }

    // Voice datagrams (full or mini) the client sends in one 20 ms step, to
    // server's call or to any.
    size_t voiceInOneTick(const Session* server = nullptr) {
        now += milliseconds(20);
        std::vector<int16_t> speaker;
        voicePath.tick(microphone.data(), speaker, now);
        size_t voice = 0;
        for (const Datagram& d : client.takeOutbox()) {
            const Frame frame = *parseFrame(d.bytes);
            const auto* full = std::get_if<FullFrame>(&frame);
            const uint16_t ours = full ? full->sourceCall : std::get<MiniFrame>(frame).sourceCall;
            // A repeat of an earlier frame (the scripted server acknowledges
            // nothing here) is no new voice.
            const bool voiceFrame =
                !full || (full->type == frame_type::kVoice && !full->retransmitted);
            voice += voiceFrame && (!server || ours == server->remoteCall());
        }
        return voice;
    }

    TimePoint now = kStart;
    Client client{options(), kStart};
    VoicePath voicePath{client};  // the media of client's calls
    std::vector<int16_t> microphone = std::vector<int16_t>(media::kFrameSamples, 1000);
};

// --- DTMF sent -----------------------------------------------------------------

struct SentDtmfCase {
    const char* name;
    // Steps: at a time (ms from the start), a key goes down ('d'), comes up
    // ('u') or is sent as one press ('s').
    std::vector<std::tuple<int, char, int>> steps;
    // The DTMF frames on the wire: type, digit and ms from the start.
    std::vector<std::tuple<uint8_t, char, int>> frames;
};

class SentDtmfTest : public CallControlTest, public ::testing::WithParamInterface<SentDtmfCase> {};

TEST_P(SentDtmfTest, FramesOnTheWire) {
    const SentDtmfCase& c = GetParam();
    Session server(70, Address{}, now);
    answeredCall(0, server);
    // The call began at kStart: frame timestamps count from there.
    const TimePoint start = now;
    ASSERT_EQ(start, kStart);
    std::vector<FullFrame> frames;
    size_t step = 0;
    for (int ms = 0; ms <= 1000; ++ms) {
        now = start + milliseconds(ms);
        for (; step < c.steps.size() && std::get<0>(c.steps[step]) == ms; ++step) {
            const auto [at, what, digit] = c.steps[step];
            if (what == 'd') {
                client.startDtmf(digit, now);
            } else if (what == 'u') {
                client.stopDtmf(digit, now);
            } else {
                client.sendDtmf(digit, now);
            }
        }
        if (client.nextDeadline() && *client.nextDeadline() <= now) {
            client.onTimer(now);
        }
        wire(server, &frames);
    }
    std::vector<std::tuple<uint8_t, char, int>> seen;
    for (const FullFrame& f : frames) {
        if (f.type == frame_type::kDtmfBegin || f.type == frame_type::kDtmfEnd) {
            seen.emplace_back(f.type, static_cast<char>(f.subclass), static_cast<int>(f.timestamp));
        }
    }
    EXPECT_EQ(seen, c.frames) << c.name;
}

constexpr uint8_t kBegin = frame_type::kDtmfBegin;
constexpr uint8_t kEnd = frame_type::kDtmfEnd;

INSTANTIATE_TEST_SUITE_P(
    Cases, SentDtmfTest,
    ::testing::Values(
        SentDtmfCase{"key held 350 ms",
                     {{10, 'd', '5'}, {360, 'u', '5'}},
                     {{kBegin, '5', 10}, {kEnd, '5', 360}}},
        SentDtmfCase{
            "one press lasts 100 ms", {{10, 's', '#'}}, {{kBegin, '#', 10}, {kEnd, '#', 110}}},
        SentDtmfCase{"a second key ends the first",
                     {{10, 'd', '1'}, {50, 'd', '2'}, {90, 'u', '1'}, {200, 'u', '2'}},
                     // Full frames' timestamps never repeat: the BEGIN goes 1 ms on.
                     {{kBegin, '1', 10}, {kEnd, '1', 50}, {kBegin, '2', 51}, {kEnd, '2', 200}}},
        SentDtmfCase{"only the low byte counts",
                     {{10, 's', 256 + '7'}},
                     {{kBegin, '7', 10}, {kEnd, '7', 110}}},
        SentDtmfCase{"a key up without its key down sends nothing", {{10, 'u', '4'}}, {}}),
    [](const auto& param) { return "case" + std::to_string(param.index); });

// --- DTMF received ---------------------------------------------------------------

struct ReceivedDtmfCase {
    const char* name;
    std::vector<std::pair<uint8_t, char>> frames;
    std::vector<std::string> texts;
};

class ReceivedDtmfTest : public CallControlTest,
                         public ::testing::WithParamInterface<ReceivedDtmfCase> {};

TEST_P(ReceivedDtmfTest, OneDigitPerPress) {
    const ReceivedDtmfCase& c = GetParam();
    Session server(71, Address{}, now);
    answeredCall(0, server);
    for (const auto& [type, digit] : c.frames) {
        now += milliseconds(40);
        fromServer(server, type, static_cast<uint8_t>(digit));
    }
    EXPECT_EQ(texts(client.takeEvents()), c.texts) << c.name;
    // Each frame is acknowledged, BEGIN too.
    size_t acks = 0;
    for (const Datagram& d : client.takeOutbox()) {
        const std::optional<Frame> frame = parseFrame(d.bytes);
        const auto* f = std::get_if<FullFrame>(&*frame);
        acks += f && f->type == frame_type::kIax && f->subclass == cmd::kAck;
    }
    EXPECT_EQ(acks, c.frames.size()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceivedDtmfTest,
    ::testing::Values(ReceivedDtmfCase{"begin and end", {{kBegin, '5'}, {kEnd, '5'}}, {"DTMF53"}},
                      ReceivedDtmfCase{"end without begin", {{kEnd, '#'}}, {"DTMF35"}},
                      ReceivedDtmfCase{"begin alone", {{kBegin, '1'}}, {}},
                      ReceivedDtmfCase{"two presses",
                                       {{kBegin, '1'}, {kEnd, '1'}, {kBegin, '2'}, {kEnd, '2'}},
                                       {"DTMF49", "DTMF50"}}),
    [](const auto& param) { return "case" + std::to_string(param.index); });

// --- codecs --------------------------------------------------------------------

TEST(CodecPrefs, LettersAreTheServersListPositions) {
    // u-law is 'D', a-law 'E', GSM 'C', Speex 'K', iLBC 'M' (iLBC's bit is
    // 10, but Speex 16 kHz comes before it in the list).
    const std::vector<uint32_t> formats{format::kUlaw, format::kAlaw, format::kGsm, format::kSpeex,
                                        format::kIlbc};
    EXPECT_EQ(encodeCodecPrefs(formats), "DECKM");
    EXPECT_EQ(decodeCodecPrefs("DECKM"), formats);
    // Speex 16 kHz has no 32-bit form; unknown letters are skipped.
    EXPECT_EQ(decodeCodecPrefs("Kz\x01L"), std::vector<uint32_t>{format::kSpeex});
}

TEST_F(CallControlTest, NewCarriesThePreferencesAndTheSixtyFourBitForms) {
    client.setFormats(format::kUlaw, format::kUlaw | format::kGsm | format::kSpeex | format::kIlbc);
    client.call("10.0.0.2/600", now);
    const FullFrame request = std::get<FullFrame>(*parseFrame(client.takeOutbox().at(0).bytes));
    const Ies ies = *Ies::parse(request.payload);
    // The preferred first, then the others; iLBC cannot be played, so it is
    // not offered.
    EXPECT_EQ(ies.string(ie::kCodecPrefs), "DCK");
    EXPECT_EQ(ies.u32(ie::kFormat), format::kUlaw);
    EXPECT_EQ(format2(ies, ie::kFormat2), format::kUlaw);
    const uint32_t capability = format::kUlaw | format::kGsm | format::kSpeex;
    EXPECT_EQ(ies.u32(ie::kCapability), capability);
    EXPECT_EQ(format2(ies, ie::kCapability2), capability);
    const Bytes* raw = ies.raw(ie::kCapability2);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(*raw, (Bytes{0, 0, 0, 0, 0, 0, 0, 0x02, 0x06}));
}

struct ChoiceCase {
    const char* name;
    std::optional<uint32_t> format;      // FORMAT
    std::optional<uint32_t> capability;  // CAPABILITY
    const char* prefs;                   // CODEC_PREFS, none when null
    bool only64;                         // FORMAT2/CAPABILITY2 instead of the 32-bit ones
    uint32_t preferred;                  // ours
    uint32_t allowed;
    uint32_t chosen;  // 0: rejected
};

class CodecChoiceTest : public CallControlTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(CodecChoiceTest, AcceptCarriesTheChoice) {
    const ChoiceCase& c = GetParam();
    client.setFormats(c.preferred, c.allowed);
    Ies ies;
    // A NEW as large as a server's, so that a REJECT can carry its cause.
    ies.addU16(ie::kVersion, kProtocolVersion)
        .addString(ie::kCalledNumber, "alice")
        .addString(ie::kCallingName, "A caller from the server");
    if (c.format) {
        c.only64 ? addFormat2(ies, ie::kFormat2, *c.format)
                 : (void)ies.addU32(ie::kFormat, *c.format);
    }
    if (c.capability) {
        c.only64 ? addFormat2(ies, ie::kCapability2, *c.capability)
                 : (void)ies.addU32(ie::kCapability, *c.capability);
    }
    if (c.prefs) {
        ies.addString(ie::kCodecPrefs, c.prefs);
    }
    FullFrame offer;
    offer.sourceCall = 300;
    offer.type = frame_type::kIax;
    offer.subclass = cmd::kNew;
    offer.payload = ies.encode();
    client.receive(encodeFullFrame(offer), kServer, now);
    const Outbox out = client.takeOutbox();
    ASSERT_EQ(out.size(), 1u) << c.name;
    const FullFrame reply = std::get<FullFrame>(*parseFrame(out[0].bytes));
    const Ies answer = *Ies::parse(reply.payload);
    if (c.chosen == 0) {
        EXPECT_EQ(reply.subclass, cmd::kReject) << c.name;
        EXPECT_EQ(answer.string(ie::kCause), "Could not negotiate common codec") << c.name;
        return;
    }
    EXPECT_EQ(reply.subclass, cmd::kAccept) << c.name;
    EXPECT_EQ(answer.u32(ie::kFormat), c.chosen) << c.name;
    EXPECT_EQ(format2(answer, ie::kFormat2), c.chosen) << c.name;
}

constexpr uint32_t kAll = 1550;

INSTANTIATE_TEST_SUITE_P(
    Cases, CodecChoiceTest,
    ::testing::Values(ChoiceCase{"the caller's FORMAT is allowed: taken over our first",
                                 format::kUlaw, format::kUlaw | format::kSpeex, "DK", false,
                                 format::kSpeex, kAll, format::kUlaw},
                      ChoiceCase{"FORMAT not allowed: our first the caller can do", format::kUlaw,
                                 format::kUlaw | format::kAlaw | format::kGsm, nullptr, false,
                                 format::kGsm, format::kGsm | format::kAlaw, format::kGsm},
                      ChoiceCase{"FORMAT not allowed: the first of its preferences", format::kIlbc,
                                 format::kIlbc | format::kAlaw | format::kGsm, "EMC", false,
                                 format::kGsm, kAll, format::kAlaw},
                      ChoiceCase{"neither FORMAT nor its first preference allowed: our first",
                                 format::kIlbc, format::kIlbc | format::kAlaw | format::kGsm, "MEC",
                                 false, format::kGsm, kAll, format::kGsm},
                      ChoiceCase{"no FORMAT: the first of its preferences", std::nullopt,
                                 format::kAlaw | format::kGsm, "EC", false, format::kGsm, kAll,
                                 format::kAlaw},
                      ChoiceCase{"only the 64-bit forms", format::kAlaw,
                                 format::kAlaw | format::kUlaw, nullptr, true, format::kSpeex, kAll,
                                 format::kAlaw},
                      ChoiceCase{"nothing in common", format::kIlbc, format::kIlbc, "M", false,
                                 format::kUlaw, kAll, 0}),
    [](const auto& param) { return "case" + std::to_string(param.index); });

// --- QUELCH and hold ---------------------------------------------------------------

TEST_F(CallControlTest, QuelchStopsVoiceAtTheNextFrameAndUnquelchResumesIt) {
    Session server(72, Address{}, now);
    answeredCall(0, server);
    EXPECT_EQ(voiceInOneTick(), 1u);
    EXPECT_EQ(voiceInOneTick(), 1u);
    fromServer(server, frame_type::kIax, cmd::kQuelch);
    for (int tick = 0; tick < 10; ++tick) {
        EXPECT_EQ(voiceInOneTick(), 0u) << tick;
    }
    fromServer(server, frame_type::kIax, cmd::kUnquelch);
    EXPECT_EQ(voiceInOneTick(), 1u);
    // Quelched is not on hold: the status line is not told.
    EXPECT_TRUE(texts(client.takeEvents()).empty());
}

TEST_F(CallControlTest, PeerHoldIsReportedBothWays) {
    Session server(73, Address{}, now);
    answeredCall(0, server);
    fromServer(server, frame_type::kControl, control::kHold);
    EXPECT_TRUE(client.onHold(0));
    fromServer(server, frame_type::kControl, control::kUnhold);
    EXPECT_FALSE(client.onHold(0));
    EXPECT_EQ(texts(client.takeEvents()),
              (std::vector<std::string>{Client::kOnHoldText, Client::kOffHoldText}));
}

TEST_F(CallControlTest, SelectingTheSecondCallHoldsTheFirstAndBack) {
    Session first(74, Address{}, now);
    answeredCall(0, first);
    EXPECT_EQ(voiceInOneTick(&first), 1u);

    // Selecting the free slot to dial from it leaves the first call on hold:
    // HOLD, then QUELCH asking for music on hold.
    now += milliseconds(20);
    client.selectCall(1, now);
    std::vector<FullFrame> held;
    const std::vector<WireFrame> holding = wire(first, &held);
    ASSERT_EQ(holding.size(), 2u);
    EXPECT_EQ(holding[0].type, frame_type::kControl);
    EXPECT_EQ(holding[0].subclass, control::kHold);
    EXPECT_EQ(holding[1].type, frame_type::kIax);
    EXPECT_EQ(holding[1].subclass, cmd::kQuelch);
    ASSERT_EQ(held.size(), 2u);
    EXPECT_TRUE(Ies::parse(held[1].payload)->has(ie::kMusicOnHold));
    EXPECT_EQ(texts(client.takeEvents()), std::vector<std::string>{Client::kOnHoldText});
    EXPECT_TRUE(client.onHold(0));

    Session second(75, Address{}, now);
    answeredCall(1, second);
    EXPECT_FALSE(client.onHold(1));
    for (int tick = 0; tick < 5; ++tick) {
        EXPECT_EQ(voiceInOneTick(&first), 0u) << tick;  // held: nothing sent
    }
    EXPECT_EQ(voiceInOneTick(&second), 1u);

    // Back to the first: the second goes on hold, the first comes off it.
    client.selectCall(0, now);
    const Outbox sent = client.takeOutbox();
    std::vector<FullFrame> resumed;
    const std::vector<WireFrame> toFirst = wireOf(sent, first, &resumed);
    ASSERT_EQ(toFirst.size(), 2u);
    EXPECT_EQ(toFirst[0].subclass, control::kUnhold);
    EXPECT_EQ(toFirst[1].subclass, cmd::kUnquelch);
    EXPECT_FALSE(Ies::parse(resumed[1].payload)->has(ie::kMusicOnHold));
    const std::vector<WireFrame> toSecond = wireOf(sent, second);
    ASSERT_EQ(toSecond.size(), 2u);
    EXPECT_EQ(toSecond[0].subclass, control::kHold);
    EXPECT_EQ(toSecond[1].subclass, cmd::kQuelch);
    EXPECT_EQ(texts(client.takeEvents()),
              (std::vector<std::string>{Client::kOnHoldText, Client::kOffHoldText}));
    EXPECT_FALSE(client.onHold(0));
    EXPECT_TRUE(client.onHold(1));
    EXPECT_EQ(voiceInOneTick(&first), 1u);
    EXPECT_EQ(voiceInOneTick(&second), 0u);
}

TEST_F(CallControlTest, OneCallHeldOnItsOwn) {
    Session server(76, Address{}, now);
    EXPECT_FALSE(client.holdCall(0, true, now));  // no call yet
    answeredCall(0, server);
    EXPECT_TRUE(client.holdCall(0, true, now));
    EXPECT_TRUE(client.holdCall(0, true, now));  // already: nothing more goes out
    const std::vector<WireFrame> holding = wire(server);
    ASSERT_EQ(holding.size(), 2u);
    EXPECT_EQ(holding[0].subclass, control::kHold);
    EXPECT_EQ(voiceInOneTick(&server), 0u);
    // Held by us and by the peer: on hold until both let go.
    fromServer(server, frame_type::kControl, control::kHold);
    EXPECT_TRUE(client.holdCall(0, false, now));
    EXPECT_TRUE(client.onHold(0));
    fromServer(server, frame_type::kControl, control::kUnhold);
    EXPECT_FALSE(client.onHold(0));
    EXPECT_EQ(texts(client.takeEvents()),
              (std::vector<std::string>{Client::kOnHoldText, Client::kOffHoldText}));
    EXPECT_EQ(voiceInOneTick(&server), 1u);
}

}  // namespace
}  // namespace tavox
