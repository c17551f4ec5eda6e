// Encrypted calls against a scripted server made of the engine's own
// sessions: the offer and agreement, the fallback to clear, a server's call
// challenged with the registration's secret, and key rotation both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "engine/event_lists.h"
#include "media/g711.h"
#include "protocol/client.h"
#include "protocol/constants.h"
#include "protocol/encryption.h"
#include "protocol/md5.h"
#include "voice_path.h"

namespace tavox {
namespace {

using namespace iax;

const Address kServer{0x0A000002, 4569};
const TimePoint kStart = TimePoint{} + std::chrono::hours(1);
constexpr const char* kSecret = "s3cret";
constexpr const char* kChallenge = "314159265";
constexpr uint16_t kServerCall = 92;
constexpr int16_t kVoiceLevel = 8000;

bool hasState(const std::vector<Event>& events, int bits) {
    const std::vector<CallStateEvent> all = states(events);
    return std::any_of(all.begin(), all.end(),
                       [&](const CallStateEvent& s) { return (s.state & bits) == bits; });
}

bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class EncryptedCallTest : public ::testing::Test {
protected:
    static ClientOptions options() {
        ClientOptions o;
        o.calls = 2;
        o.playableFormats = format::kUlaw | format::kAlaw | format::kGsm | format::kSpeex;
        return o;
    }

    // The server's view of what the client sent: opened with the server's
    // key once the call is encrypted. No secret, answer or key in clear.
    std::vector<FullFrame> fromClient(const Outbox& out, std::vector<MiniFrame>* minis = nullptr) {
        std::vector<FullFrame> frames;
        for (const Datagram& d : out) {
            const std::string raw(d.bytes.begin(), d.bytes.end());
            EXPECT_EQ(raw.find(kSecret), std::string::npos);
            Bytes clear = d.bytes;
            if (server.encrypted()) {
                EXPECT_EQ(raw.find(md5Answer(kChallenge, kSecret)), std::string::npos);
                Bytes opened;
                EXPECT_TRUE(server.open(d.bytes, opened)) << "not encrypted under our key";
                clear = opened;
            }
            openedFrames.push_back(clear);
            const std::optional<Frame> frame = parseFrame(openedFrames.back());
            EXPECT_TRUE(frame.has_value());
            if (!frame) {
                continue;
            }
            if (const auto* mini = std::get_if<MiniFrame>(&*frame)) {
                if (minis) {
                    minis->push_back(*mini);
                }
                continue;
            }
            const FullFrame& full = std::get<FullFrame>(*frame);
            Outbox acks;
            server.receive(full, now, acks);
            frames.push_back(full);
        }
        return frames;
    }

    std::vector<FullFrame> requests() {
        std::vector<FullFrame> frames = fromClient(client.takeOutbox());
        std::erase_if(frames, [](const FullFrame& f) {
            return f.type == frame_type::kIax && f.subclass == cmd::kAck;
        });
        return frames;
    }

    void serverSends(uint8_t type, uint32_t subclass, const Ies& ies = Ies()) {
        Outbox out;
        server.send(type, subclass, ies.encode(), now, out);
        for (const Datagram& d : out) {
            client.receive(d.bytes, kServer, now);
        }
    }

    // Dials out; the NEW's offer is checked and the server's session set up.
    FullFrame dial(int mode) {
        client.setFormats(format::kUlaw, format::kUlaw);
        EXPECT_TRUE(client.setEncryption("10.0.0.2", mode));
        client.call(std::string("bob:") + kSecret + "@10.0.0.2/600", now);
        const std::vector<FullFrame> out = requests();
        EXPECT_EQ(out.size(), 1u);
        server.setRemoteCall(out.at(0).sourceCall);
        return out.at(0);
    }

    Ies authRequest(bool agree) {
        Ies ies;
        ies.addU16(ie::kAuthMethods, auth_method::kMd5);
        ies.addString(ie::kChallenge, kChallenge);
        ies.addString(ie::kUsername, "bob");
        if (agree) {
            ies.addU16(ie::kEncryption, encryption::kAes128);
        }
        return ies;
    }

    TimePoint now = kStart;
    Client client{options(), kStart};
    VoicePath voicePath{client};  // the media of client's calls
    Session server{kServerCall, Address{}, kStart};
    std::deque<Bytes> openedFrames;  // mini frames point into these
};

TEST_F(EncryptedCallTest, AgreedCallIsEncryptedBothWaysAndTakesTheServersNewKey) {
    const FullFrame offer = dial(TAVOX_ENCRYPTION_OFFER);
    // The NEW goes in clear and offers AES-128 and to take a new key.
    EXPECT_EQ(Ies::parse(offer.payload)->u16(ie::kEncryption),
              encryption::kAes128 | encryption::kKeyRotation);
    client.takeEvents();

    serverSends(frame_type::kIax, cmd::kAuthReq, authRequest(true));
    server.encryptWith(*deriveKey(kChallenge, kSecret));
    const Outbox afterChallenge = client.takeOutbox();
    // The ACK of the challenge and the answer, both encrypted: 12 bytes of
    // ACK become 36.
    ASSERT_EQ(afterChallenge.size(), 2u);
    EXPECT_EQ(afterChallenge[0].bytes.size(), 36u);
    const std::vector<FullFrame> answer = fromClient(afterChallenge);
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0].subclass, cmd::kAck);
    EXPECT_EQ(answer[1].subclass, cmd::kAuthRep);
    EXPECT_EQ(Ies::parse(answer[1].payload)->string(ie::kMd5Result),
              md5Answer(kChallenge, kSecret));
    EXPECT_TRUE(hasState(client.takeEvents(), call_state::kEncrypted));

    serverSends(frame_type::kIax, cmd::kAccept, Ies().addU32(ie::kFormat, format::kUlaw));
    serverSends(frame_type::kControl, control::kAnswer);
    const std::vector<Event> answered = client.takeEvents();
    EXPECT_TRUE(hasState(answered, call_state::kComplete | call_state::kEncrypted));
    EXPECT_FALSE(contains(texts(answered), Client::kGoesOnInClearText));
    requests();

    // Voice out: a 20 ms u-law mini frame, 164 bytes in clear, is 194.
    const std::vector<int16_t> microphone(media::kFrameSamples, kVoiceLevel);
    std::vector<int16_t> speaker;
    std::vector<MiniFrame> minis;
    Outbox voice;
    for (int tick = 0; tick < 3; ++tick) {
        now += Millis(20);
        voicePath.tick(microphone.data(), speaker, now);
        Outbox out = client.takeOutbox();
        voice.insert(voice.end(), out.begin(), out.end());
    }
    ASSERT_EQ(voice.size(), 3u);
    EXPECT_EQ(voice[1].bytes.size(), 194u);
    fromClient(voice, &minis);
    ASSERT_EQ(minis.size(), 2u);
    ASSERT_EQ(minis[0].payload.size(), media::kFrameSamples);
    EXPECT_TRUE(std::all_of(minis[0].payload.begin(), minis[0].payload.end(),
                            [](uint8_t code) { return code == media::linearToUlaw(kVoiceLevel); }));

    // The server rotates its key: announced under the old one, every later
    // frame under the new one, which the client reads.
    // A key of the wrong size is no key: ignored, the old one stays.
    serverSends(frame_type::kIax, cmd::kRtKey,
                Ies().add(ie::kChallenge, Bytes(kKeyBytes - 1, 0x55)));
    serverSends(frame_type::kDtmfEnd, '4');
    EXPECT_TRUE(contains(texts(client.takeEvents()), "DTMF52"));
    const Key next = *randomKey();
    serverSends(frame_type::kIax, cmd::kRtKey, Ies().add(ie::kChallenge, next));
    server.rotateSendKey(next);
    serverSends(frame_type::kDtmfEnd, '5');
    EXPECT_TRUE(contains(texts(client.takeEvents()), "DTMF53"));
    // Our direction keeps its key.
    client.sendDtmf('7', now);
    const std::vector<FullFrame> dtmf = requests();
    ASSERT_EQ(dtmf.size(), 1u);
    EXPECT_EQ(dtmf[0].subclass, uint32_t{'7'});
}

TEST_F(EncryptedCallTest, ChallengeAskedAgainInClearMeansTheSecretIsWrong) {
    dial(TAVOX_ENCRYPTION_OFFER);
    Outbox challenge;
    server.send(frame_type::kIax, cmd::kAuthReq, authRequest(true).encode(), now, challenge);
    client.receive(challenge[0].bytes, kServer, now);
    client.takeOutbox();  // our encrypted answer, which this server cannot read
    client.takeEvents();
    // Its AUTHREQ again, as it was: the call is given up and said why.
    now += Millis(500);
    Outbox again;
    server.onTimer(now, again);
    ASSERT_EQ(again.size(), 1u);
    client.receive(again[0].bytes, kServer, now);
    EXPECT_TRUE(contains(texts(client.takeEvents()), Client::kAnswerUnreadText));
    EXPECT_EQ(client.callState(0), call_state::kFree);
}

struct ClearCase {
    const char* name;
    int mode;
    bool challenge;  // the server asks for the MD5 answer (without agreeing)
};

class ClearServerTest : public EncryptedCallTest,
                        public ::testing::WithParamInterface<ClearCase> {};

TEST_P(ClearServerTest, OfferedGoesOnInClearAndRequiredHangsUp) {
    const ClearCase& c = GetParam();
    dial(c.mode);
    client.takeEvents();
    if (c.challenge) {
        serverSends(frame_type::kIax, cmd::kAuthReq, authRequest(false));
    } else {
        serverSends(frame_type::kIax, cmd::kAccept, Ies().addU32(ie::kFormat, format::kUlaw));
    }
    const std::vector<FullFrame> out = requests();
    const std::vector<Event> events = client.takeEvents();
    EXPECT_FALSE(hasState(events, call_state::kEncrypted));
    if (c.mode == TAVOX_ENCRYPTION_OFFER) {
        EXPECT_EQ(texts(events), std::vector<std::string>{Client::kGoesOnInClearText});
        EXPECT_NE(client.callState(0), call_state::kFree);
        if (c.challenge) {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].subclass, cmd::kAuthRep);
        }
        return;
    }
    // Required: no answer to the challenge; the call is hung up and said so.
    EXPECT_TRUE(contains(texts(events), Client::kNotEncryptedHungUpText));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].subclass, cmd::kHangup);
    EXPECT_EQ(client.callState(0), call_state::kFree);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ClearServerTest,
    ::testing::Values(ClearCase{"OfferChallenged", TAVOX_ENCRYPTION_OFFER, true},
                      ClearCase{"OfferAcceptedAtOnce", TAVOX_ENCRYPTION_OFFER, false},
                      ClearCase{"RequireChallenged", TAVOX_ENCRYPTION_REQUIRE, true},
                      ClearCase{"RequireAcceptedAtOnce", TAVOX_ENCRYPTION_REQUIRE, false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(EncryptedCallTest, OnlyTheNamedServerGetsTheOffer) {
    EXPECT_FALSE(client.setEncryption("", TAVOX_ENCRYPTION_OFFER));
    EXPECT_FALSE(client.setEncryption("10.0.0.2", TAVOX_ENCRYPTION_REQUIRE + 1));
    EXPECT_TRUE(client.setEncryption("PBX.example:4569", TAVOX_ENCRYPTION_OFFER));
    EXPECT_TRUE(client.setEncryption("10.0.0.2", TAVOX_ENCRYPTION_OFFER));
    EXPECT_TRUE(client.setEncryption("10.0.0.2", TAVOX_ENCRYPTION_OFF));  // replaces the rule
    const auto offerOf = [&](const std::string& dial) {
        client.call(dial, now);
        for (const Client::Lookup& lookup : client.takeLookups()) {
            client.resolved(lookup.id, kServer.ip, now);
        }
        const std::vector<FullFrame> out = requests();
        client.dumpAllCalls(now);
        client.takeOutbox();
        return out.empty() ? std::nullopt : Ies::parse(out[0].payload)->u16(ie::kEncryption);
    };
    EXPECT_EQ(offerOf("10.0.0.2/600"), std::nullopt);
    EXPECT_EQ(offerOf("10.0.0.3/600"), std::nullopt);
    // Names compare without regard to case; no port is the default port.
    EXPECT_EQ(offerOf("pbx.EXAMPLE/600"), encryption::kAes128 | encryption::kKeyRotation);
    EXPECT_EQ(offerOf("pbx.example:4570/600"), std::nullopt);
}

// A call the server brings to us: challenged with our registration's
// secret, encrypted from the answer on.
class ServerCallTest : public EncryptedCallTest {
protected:
    // This scripted server knows no call tokens (they have tests of their
    // own): its calls come in without, and challenged.
    void SetUp() override { ASSERT_TRUE(client.setCallTokens("10.0.0.2", false)); }

    FullFrame serverNew(uint16_t offer) {
        FullFrame f;
        f.type = frame_type::kIax;
        f.subclass = cmd::kNew;
        Ies ies;
        ies.addU16(ie::kVersion, kProtocolVersion)
            .addString(ie::kCallingNumber, "200")
            .addString(ie::kCallingName, "Ann")
            .addString(ie::kCalledNumber, "alice")
            .addU32(ie::kFormat, format::kUlaw)
            .addU32(ie::kCapability, format::kUlaw);
        if (offer != 0) {
            ies.addU16(ie::kEncryption, offer);
        }
        f.payload = ies.encode();
        return f;
    }

    void registerWith(int mode) {
        client.setFormats(format::kUlaw, format::kUlaw);
        ASSERT_TRUE(client.setEncryption("10.0.0.2", mode));
        client.registerUser("alice", kSecret, "10.0.0.2", now);
        client.takeOutbox();
    }

    // The server's NEW; returns what the client answered, in clear.
    std::vector<FullFrame> offerCall(uint16_t offer) {
        const FullFrame f = serverNew(offer);
        serverSends(f.type, f.subclass, *Ies::parse(f.payload));
        return requests();
    }
};

TEST_F(ServerCallTest, ChallengedWithTheRegistrationsSecretThenEncryptedAndRotated) {
    registerWith(TAVOX_ENCRYPTION_OFFER);
    const std::vector<FullFrame> challenge =
        offerCall(encryption::kAes128 | encryption::kKeyRotation);
    ASSERT_EQ(challenge.size(), 1u);
    ASSERT_EQ(challenge[0].subclass, cmd::kAuthReq);
    server.setRemoteCall(challenge[0].sourceCall);
    const std::optional<Ies> asked = Ies::parse(challenge[0].payload);
    EXPECT_EQ(asked->u16(ie::kAuthMethods), auth_method::kMd5);
    EXPECT_EQ(asked->u16(ie::kEncryption), encryption::kAes128);
    EXPECT_EQ(asked->string(ie::kUsername), "alice");
    const std::string text = *asked->string(ie::kChallenge);
    EXPECT_TRUE(client.takeEvents().empty()) << "shown before the server proved itself";

    server.encryptWith(*deriveKey(text, kSecret));
    serverSends(frame_type::kIax, cmd::kAuthRep,
                Ies().addString(ie::kMd5Result, md5Answer(text, kSecret)));
    const std::vector<FullFrame> accept = requests();
    ASSERT_EQ(accept.size(), 1u);
    EXPECT_EQ(accept[0].subclass, cmd::kAccept);
    // The server acknowledges the ACCEPT: the call rings, encrypted.
    Outbox ack;
    server.sendUncounted(cmd::kAck, accept[0].timestamp, ack);
    client.receive(ack[0].bytes, kServer, now);
    EXPECT_TRUE(hasState(client.takeEvents(),
                         call_state::kActive | call_state::kRinging | call_state::kEncrypted));
    requests();

    // Answered; before its first voice the client hands the server a new
    // key under the old one, and its voice comes under the new one.
    client.selectCall(0, now);
    requests();
    const std::vector<int16_t> microphone(media::kFrameSamples, kVoiceLevel);
    std::vector<int16_t> speaker;
    now += Millis(20);
    voicePath.tick(microphone.data(), speaker, now);
    const Outbox out = client.takeOutbox();
    ASSERT_EQ(out.size(), 2u);
    const std::vector<FullFrame> rtkey = fromClient({out[0]});
    ASSERT_EQ(rtkey.size(), 1u);
    EXPECT_EQ(rtkey[0].subclass, cmd::kRtKey);
    const std::optional<Ies> announced = Ies::parse(rtkey[0].payload);
    ASSERT_TRUE(announced.has_value());
    const Bytes* key = announced->raw(ie::kChallenge);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->size(), kKeyBytes);
    Key next{};
    std::copy(key->begin(), key->end(), next.begin());
    server.takeReceiveKey(next);
    const std::vector<FullFrame> voice = fromClient({out[1]});
    ASSERT_EQ(voice.size(), 1u);
    EXPECT_EQ(voice[0].type, frame_type::kVoice);
}

TEST_F(ServerCallTest, TwoAccountsOnTheServerChallengeWithTheCalledOnesSecret) {
    ASSERT_TRUE(client.setEncryption("10.0.0.2", TAVOX_ENCRYPTION_OFFER));
    client.registerUser("bob", "b0b", "10.0.0.2", now);
    registerWith(TAVOX_ENCRYPTION_OFFER);  // alice, called by the server's NEW
    const std::vector<FullFrame> challenge = offerCall(encryption::kAes128);
    ASSERT_EQ(challenge.size(), 1u);
    EXPECT_EQ(Ies::parse(challenge[0].payload)->string(ie::kUsername), "alice");
}

TEST_F(ServerCallTest, WrongSecretIsRefusedAndNeverShown) {
    registerWith(TAVOX_ENCRYPTION_REQUIRE);
    const std::vector<FullFrame> challenge = offerCall(encryption::kAes128);
    ASSERT_EQ(challenge.size(), 1u);
    server.setRemoteCall(challenge[0].sourceCall);
    const std::string text = *Ies::parse(challenge[0].payload)->string(ie::kChallenge);
    server.encryptWith(*deriveKey(text, "guess"));
    serverSends(frame_type::kIax, cmd::kAuthRep,
                Ies().addString(ie::kMd5Result, md5Answer(text, "guess")));
    const std::vector<Event> events = client.takeEvents();
    EXPECT_EQ(texts(events), std::vector<std::string>{Client::kChallengeFailedText});
    EXPECT_TRUE(states(events).empty());
    EXPECT_EQ(client.callState(0), call_state::kFree);
    // The refusal goes under our key: it does not read as one in clear.
    const Outbox refusal = client.takeOutbox();
    ASSERT_FALSE(refusal.empty());
    for (const Datagram& d : refusal) {
        const std::optional<Frame> clear = parseFrame(d.bytes);
        EXPECT_FALSE(clear && std::holds_alternative<FullFrame>(*clear) &&
                     std::get<FullFrame>(*clear).type == frame_type::kIax &&
                     std::get<FullFrame>(*clear).subclass == cmd::kReject);
    }
}

struct IncomingClearCase {
    const char* name;
    int mode;
    uint16_t offer;
    uint32_t answer;         // what the client sends back
    const char* statusText;  // nullptr: none
};

class IncomingModeTest : public ServerCallTest,
                         public ::testing::WithParamInterface<IncomingClearCase> {};

TEST_P(IncomingModeTest, ClearCallsFromTheServerFollowTheMode) {
    const IncomingClearCase& c = GetParam();
    registerWith(c.mode);
    const std::vector<FullFrame> out = offerCall(c.offer);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].subclass, c.answer);
    if (c.answer == cmd::kAuthReq) {
        EXPECT_FALSE(Ies::parse(out[0].payload)->u16(ie::kEncryption).has_value());
    }
    const std::vector<std::string> said = texts(client.takeEvents());
    if (c.statusText) {
        EXPECT_EQ(said, std::vector<std::string>{c.statusText});
    } else {
        EXPECT_TRUE(said.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, IncomingModeTest,
    // A clear call is still challenged with the account's secret, in clear.
    ::testing::Values(IncomingClearCase{"OfferWithoutServerOffer", TAVOX_ENCRYPTION_OFFER, 0,
                                        cmd::kAuthReq, nullptr},
                      IncomingClearCase{"OffWithServerOffer", TAVOX_ENCRYPTION_OFF,
                                        encryption::kAes128, cmd::kAuthReq, nullptr},
                      IncomingClearCase{"RequireWithoutServerOffer", TAVOX_ENCRYPTION_REQUIRE, 0,
                                        cmd::kReject, Client::kClearCallRefusedText},
                      IncomingClearCase{"RequireWithRotationOnly", TAVOX_ENCRYPTION_REQUIRE,
                                        encryption::kKeyRotation, cmd::kReject,
                                        Client::kClearCallRefusedText}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace tavox
