// Call tokens of incoming calls: what each kind of NEW gets back and whether
// it takes a call slot, and real callers that answer tokens getting through
// a flood of spoofed NEWs. The callers here are written from RFC 5456 6.1.1:
// a NEW with an empty CALLTOKEN element asks for a token, the CALLTOKEN
// reply carries it, and the NEW goes again with it, from out-sequence 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/event_lists.h"
#include "protocol/client.h"
#include "protocol/constants.h"
#include "protocol/md5.h"

namespace tavox {
namespace {

using namespace iax;
using std::chrono::milliseconds;
using std::chrono::seconds;

const Address kServer{0x0A000002, 4569};  // registered to, as alice
const char* const kServerHost = "10.0.0.2";
const Address kPeer{0x0A000009, 4569};  // a peer that is no server of ours
const Address kServerOtherPort{kServer.ip, 4570};
const char* const kSecret = "s3cret";
const TimePoint kStart = TimePoint{} + std::chrono::hours(1);

// Sequence numbers and timestamp keep their defaults; callers that need them set oseq, iseq or
// timestamp afterwards.
FullFrame iaxFrame(uint32_t subclass, uint16_t source, uint16_t dest, Bytes payload = {}) {
    FullFrame f;
    f.sourceCall = source;
    f.destCall = dest;
    f.type = frame_type::kIax;
    f.subclass = subclass;
    f.payload = std::move(payload);
    return f;
}

// The NEW of a caller: no token element, an empty one (asking), or a token.
enum class TokenIe { kNone, kEmpty, kGiven };

// Every NEW from this helper offers only u-law and calls "alice" from "200"; Caller::ringUp later
// looks for that remote number. Destination call 0 because a NEW has no peer call yet.
FullFrame newFrame(uint16_t source, TokenIe kind, const Bytes& token = {}) {
    Ies ies;
    ies.addU16(ie::kVersion, 2)
        .addString(ie::kCallingNumber, "200")
        .addString(ie::kCallingName, "Ann")
        .addString(ie::kCalledNumber, "alice")
        .addU32(ie::kFormat, format::kUlaw)
        .addU32(ie::kCapability, format::kUlaw);
    if (kind == TokenIe::kEmpty) {
        ies.addEmpty(ie::kCallToken);
    } else if (kind == TokenIe::kGiven) {
        ies.add(ie::kCallToken, token);
    }
    return iaxFrame(cmd::kNew, source, 0, ies.encode());
}

// std::get throws if the datagram is a mini frame, so only use it where a full frame is expected.
FullFrame parsed(const Datagram& d) {
    return std::get<FullFrame>(*parseFrame(d.bytes));
}

// Two call slots, so that two unproven calls are enough to fill them all.
class CallTokenTest : public ::testing::Test {
protected:
    static ClientOptions options() {
        ClientOptions o;
        o.calls = 2;
        o.playableFormats = format::kUlaw | format::kAlaw;
        return o;
    }

    // The REGREQ is dropped so that later outboxes hold only answers to what the test delivers.
    void registerAlice() {
        client.registerUser("alice", kSecret, kServerHost, now);
        client.takeOutbox();
    }

    // Every datagram the client sends for one it receives.
    Outbox deliver(const FullFrame& frame, const Address& from) {
        const Bytes bytes = encodeFullFrame(frame);
        client.receive(bytes, from, now);
        Outbox out = client.takeOutbox();
        for (const Datagram& d : out) {
            // No reply may be larger than the datagram that drew it, whatever its kind.
            EXPECT_LE(d.bytes.size(), bytes.size()) << "answered with more than it got";
        }
        return out;
    }

    // A token, asked for as a caller at address does.
    Bytes tokenFor(const Address& address) {
        // Always asks with source call kAskingCall; a failed ask records a test failure and yields
        // empty bytes.
        const Outbox out = deliver(newFrame(kAskingCall, TokenIe::kEmpty), address);
        EXPECT_EQ(out.size(), 1u);
        if (out.size() != 1) {
            return {};
        }
        const FullFrame reply = parsed(out[0]);
        EXPECT_EQ(reply.subclass, cmd::kCallToken);
        const std::optional<Ies> ies = Ies::parse(reply.payload);
        // A payload that does not parse is treated as having no token.
        const Bytes* token = ies ? ies->raw(ie::kCallToken) : nullptr;
        EXPECT_NE(token, nullptr);
        return token ? *token : Bytes{};
    }

    static constexpr uint16_t kAskingCall = 333;
    TimePoint now = kStart;
    Client client{options(), kStart};
};

struct NewCase {
    const char* name;
    Address from;
    TokenIe kind;
    // The token sent, made by the fixture (empty for none).
    std::function<Bytes(CallTokenTest&)> token;
    uint32_t reply;  // the IAX subclass the NEW gets back
    bool takesSlot;
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const NewCase& c, std::ostream* os) {
    *os << c.name;
}

class IncomingNewTest : public CallTokenTest, public ::testing::WithParamInterface<NewCase> {
public:
    Bytes validToken(const Address& at) { return tokenFor(at); }
    // Now moves one second past the token's lifetime after the token is made, so it has expired by
    // the time the NEW carries it.
    Bytes staleToken(const Address& at) {
        Bytes token = tokenFor(at);
        now += CallTokens::kLifetime + seconds(1);
        return token;
    }
    Bytes forgedToken(const Address& at) {
        Bytes token = tokenFor(at);
        // Flips the lowest bit of the last byte: right length, wrong content.
        token.back() ^= 1;
        return token;
    }
};

TEST_P(IncomingNewTest, GetsItsReplyAndASlotOnlyWithProof) {
    registerAlice();
    const NewCase& c = GetParam();
    // Made at run time, since tokens depend on this fixture's client and clock.
    const Bytes token = c.token ? c.token(*this) : Bytes{};
    // Differs from kAskingCall (333), so the destCall check shows the reply goes to this NEW's
    // caller, not to the one that asked for the token.
    constexpr uint16_t kCaller = 777;
    const FullFrame offer = newFrame(kCaller, c.kind, token);
    const Outbox out = deliver(offer, c.from);

    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].to, c.from);
    const FullFrame reply = parsed(out[0]);
    EXPECT_EQ(reply.type, frame_type::kIax);
    EXPECT_EQ(reply.subclass, c.reply);
    EXPECT_EQ(reply.destCall, kCaller);
    EXPECT_FALSE(reply.retransmitted);
    if (c.reply == cmd::kCallToken) {
        // Stateless: no call number spent on it.
        EXPECT_EQ(reply.sourceCall, 0);
    }
    // Slots are taken only by NEWs the client answers with ACCEPT or AUTHREQ, as the table's
    // takesSlot column records.
    EXPECT_EQ(client.heldSlots(), c.takesSlot ? 1u : 0u);

    // Nothing answered without a slot is ever repeated.
    for (int i = 0; i < 40; ++i) {
        now += milliseconds(500);
        client.onTimer(now);
    }
    if (!c.takesSlot) {
        for (const Datagram& d : client.takeOutbox()) {
            // Only registration refreshes may go out; any other frame here would be a slotless
            // answer sent again.
            EXPECT_EQ(parsed(d).subclass, cmd::kRegReq) << "answer repeated";
        }
    }
    // Nothing is shown before the caller confirms.
    EXPECT_TRUE(states(client.takeEvents()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, IncomingNewTest,
    ::testing::Values(
        NewCase{"NoTokenFromTheServerIsRefused", kServer, TokenIe::kNone, nullptr, cmd::kReject,
                false},
        NewCase{"NoTokenFromAnotherPeerComesInUnproven", kPeer, TokenIe::kNone, nullptr,
                cmd::kAccept, true},
        NewCase{"AskingGetsAToken", kServer, TokenIe::kEmpty, nullptr, cmd::kCallToken, false},
        NewCase{
            "StaleTokenGetsAFreshOne", kServer, TokenIe::kGiven,
            [](CallTokenTest& f) { return static_cast<IncomingNewTest&>(f).staleToken(kServer); },
            cmd::kCallToken, false},
        NewCase{"TokenOfAnotherAddress", kServer, TokenIe::kGiven,
                [](CallTokenTest& f) { return static_cast<IncomingNewTest&>(f).validToken(kPeer); },
                cmd::kCallToken, false},
        NewCase{"TokenOfAnotherPort", kServer, TokenIe::kGiven,
                [](CallTokenTest& f) {
                    return static_cast<IncomingNewTest&>(f).validToken(kServerOtherPort);
                },
                cmd::kCallToken, false},
        NewCase{
            "ForgedToken", kServer, TokenIe::kGiven,
            [](CallTokenTest& f) { return static_cast<IncomingNewTest&>(f).forgedToken(kServer); },
            cmd::kCallToken, false},
        NewCase{"GarbageToken", kServer, TokenIe::kGiven,
                [](CallTokenTest&) {
                    // Three bytes of no token's length or form.
                    return Bytes{'1', '?', 'x'};
                },
                cmd::kCallToken, false},
        // The server's call is also challenged with alice's secret.
        NewCase{
            "ValidTokenFromTheServer", kServer, TokenIe::kGiven,
            [](CallTokenTest& f) { return static_cast<IncomingNewTest&>(f).validToken(kServer); },
            cmd::kAuthReq, true},
        NewCase{"ValidTokenFromAnotherPeer", kPeer, TokenIe::kGiven,
                [](CallTokenTest& f) { return static_cast<IncomingNewTest&>(f).validToken(kPeer); },
                cmd::kAccept, true}),
    [](const auto& param) { return std::string(param.param.name); });

// All 100 NEWs arrive at the same instant, so exactly one second's allowance of diagnostics is
// shown and the rest are dropped.
TEST_F(CallTokenTest, RefusalForLackOfATokenIsToldAndRateLimited) {
    registerAlice();
    for (uint16_t source = 1; source <= 100; ++source) {
        deliver(newFrame(source, TokenIe::kNone), kServer);
    }
    const std::vector<std::string> t = texts(client.takeEvents());
    EXPECT_EQ(std::count(t.begin(), t.end(), Client::kNoCallTokenText),
              Client::kDiagnosticsPerSecond);
}

// A caller at an address, answering tokens and, for the server, the
// challenge of alice's account with the secret it knows.
class Caller {
public:
    // Keeps references to the client and the test's clock, so both must outlive the Caller and its
    // waits move the test's time.
    Caller(Client& client, TimePoint& now, Address at, uint16_t call, std::string secret)
        : client_(client), now_(now), at_(at), call_(call), secret_(std::move(secret)) {}

    // Runs the call up to ringing; between its steps the network takes
    // wait. The slot that rang, or -1.
    int ringUp(const std::function<void(milliseconds)>& wait) {
        // Asks first; the token comes back bound to this caller's address.
        std::vector<FullFrame> replies = send(newFrame(call_, TokenIe::kEmpty));
        const FullFrame* tokenReply = find(replies, cmd::kCallToken);
        if (!tokenReply) {
            return -1;
        }
        // Assumes the CALLTOKEN reply parses and carries the token element.
        const Bytes token = *Ies::parse(tokenReply->payload)->raw(ie::kCallToken);
        wait(kRtt);
        replies = send(newFrame(call_, TokenIe::kGiven, token));
        // The NEW with the token went at out-sequence 0, so the caller's next frame is 1; the
        // client's first reply also has oseq 0, so 1 is expected next from it.
        uint8_t nextOut = 1;
        uint8_t nextIn = 1;
        const FullFrame* step = find(replies, cmd::kAuthReq);
        // Only the server's calls are challenged; others go straight to ACCEPT.
        if (step) {
            // The client's call number, needed as destination of the AUTHREP.
            ours_ = step->sourceCall;
            const std::string challenge = *Ies::parse(step->payload)->string(ie::kChallenge);
            wait(kRtt);
            FullFrame rep =
                iaxFrame(cmd::kAuthRep, call_, ours_,
                         Ies().addString(ie::kMd5Result, md5Answer(challenge, secret_)).encode());
            // AUTHREP takes oseq 1 and leaves nextOut at 2 for the ACK.
            rep.oseq = nextOut++;
            rep.iseq = nextIn;
            replies = send(rep);
        }
        const FullFrame* accept = find(replies, cmd::kAccept);
        if (!accept) {
            return -1;
        }
        // Taken again from the ACCEPT, which also covers the unchallenged path.
        ours_ = accept->sourceCall;
        // E.g. ACCEPT with oseq 1 after an AUTHREQ at 0 makes nextIn 2.
        nextIn = static_cast<uint8_t>(accept->oseq + 1);
        wait(kRtt);
        FullFrame ack = iaxFrame(cmd::kAck, call_, ours_);
        ack.oseq = nextOut;
        ack.iseq = nextIn;
        // The ACK echoes the timestamp of the frame it acknowledges.
        ack.timestamp = accept->timestamp;
        send(ack);
        const std::vector<CallStateEvent> shown = states(client_.takeEvents());
        for (const CallStateEvent& s : shown) {
            // Matches on the caller number "200" set in newFrame, so a ringing from another call
            // is not mistaken for this one.
            if ((s.state & call_state::kRinging) != 0 && s.remote == "200") {
                slot_ = s.callNo;
                hangupOseq_ = nextOut;
                // After ACCEPT the client sends RINGING, one more frame of its sequence that the
                // HANGUP must acknowledge.
                hangupIseq_ = static_cast<uint8_t>(nextIn + 1);  // past the RINGING
                return s.callNo;
            }
        }
        return -1;
    }

    // Uses the sequence numbers ringUp saved, so it only follows a ringUp that returned a slot.
    void hangUp() {
        FullFrame hangup = iaxFrame(cmd::kHangup, call_, ours_);
        hangup.oseq = hangupOseq_;
        hangup.iseq = hangupIseq_;
        send(hangup);
    }

    // What the client sent this caller in answer; the rest is left in
    // others.
    std::vector<FullFrame> send(const FullFrame& frame) {
        client_.receive(encodeFullFrame(frame), at_, now_);
        std::vector<FullFrame> mine;
        for (const Datagram& d : client_.takeOutbox()) {
            const std::optional<Frame> f = parseFrame(d.bytes);
            // Only full frames to this caller's address and call number are its own; the rest are
            // kept in others for tallying.
            if (d.to == at_ && f && std::holds_alternative<FullFrame>(*f) &&
                std::get<FullFrame>(*f).destCall == call_) {
                mine.push_back(std::get<FullFrame>(*f));
            } else {
                others.push_back(d);
            }
        }
        return mine;
    }

    Outbox others;

private:
    static const FullFrame* find(const std::vector<FullFrame>& frames, uint32_t subclass) {
        const auto it = std::find_if(frames.begin(), frames.end(), [&](const FullFrame& f) {
            return f.type == frame_type::kIax && f.subclass == subclass;
        });
        return it == frames.end() ? nullptr : &*it;
    }

    // Each wait between handshake steps is 20 ms of network time.
    static constexpr milliseconds kRtt{20};
    Client& client_;
    TimePoint& now_;
    Address at_;
    uint16_t call_;
    std::string secret_;
    uint16_t ours_ = 0;
    int slot_ = -1;
    uint8_t hangupOseq_ = 0;
    uint8_t hangupIseq_ = 0;
};

// The slot is verified only because the AUTHREP carried the right MD5 answer.
TEST_F(CallTokenTest, ServerCallIsVerifiedOnlyOnceItAnsweredTheChallenge) {
    registerAlice();
    Caller server(client, now, kServer, 501, kSecret);
    const int slot = server.ringUp([&](milliseconds d) { now += d; });
    ASSERT_GE(slot, 0);
    EXPECT_TRUE(client.callVerified(slot));

    // A wrong secret: refused, never shown.
    Caller impostor(client, now, kServer, 502, "guess");
    // With the wrong secret no ACCEPT comes, so ringUp returns -1 and the slot count stays at the
    // verified call's one.
    EXPECT_EQ(impostor.ringUp([&](milliseconds d) { now += d; }), -1);
    EXPECT_EQ(client.heldSlots(), 1u);
}

TEST_F(CallTokenTest, CallsThatProveNothingRingButAreNeverVerified) {
    // A peer that is no server of ours, without a token.
    const Outbox accept = deliver(newFrame(601, TokenIe::kNone), kPeer);
    ASSERT_EQ(accept.size(), 1u);
    // oseq 1 follows the NEW at 0; iseq 1 acknowledges the ACCEPT at 0.
    FullFrame ack = iaxFrame(cmd::kAck, 601, parsed(accept[0]).sourceCall);
    ack.oseq = 1;
    ack.iseq = 1;
    deliver(ack, kPeer);
    const std::vector<CallStateEvent> shown = states(client.takeEvents());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].state & call_state::kRinging, 0);
    EXPECT_FALSE(client.callVerified(shown[0].callNo));

    // A server whose tokens are switched off: its calls come in without
    // one, are challenged, ring, and are not verified.
    ASSERT_TRUE(client.setCallTokens(kServerHost, false));
    registerAlice();
    const Outbox challenge = deliver(newFrame(602, TokenIe::kNone), kServer);
    ASSERT_EQ(challenge.size(), 1u);
    const FullFrame authReq = parsed(challenge[0]);
    ASSERT_EQ(authReq.subclass, cmd::kAuthReq);
    FullFrame rep = iaxFrame(
        cmd::kAuthRep, 602, authReq.sourceCall,
        Ies()
            .addString(ie::kMd5Result,
                       md5Answer(*Ies::parse(authReq.payload)->string(ie::kChallenge), kSecret))
            .encode());
    // The AUTHREP follows the NEW at 0 and acknowledges the AUTHREQ at 0.
    rep.oseq = 1;
    rep.iseq = 1;
    const Outbox accepted = deliver(rep, kServer);
    const auto acceptFrame = std::find_if(accepted.begin(), accepted.end(), [](const Datagram& d) {
        return parsed(d).subclass == cmd::kAccept;
    });
    ASSERT_NE(acceptFrame, accepted.end());
    FullFrame ack2 = iaxFrame(cmd::kAck, 602, authReq.sourceCall);
    // oseq 2 after NEW 0 and AUTHREP 1; iseq 2 after AUTHREQ 0 and ACCEPT 1.
    ack2.oseq = 2;
    ack2.iseq = 2;
    deliver(ack2, kServer);
    const std::vector<CallStateEvent> second = states(client.takeEvents());
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0].state & call_state::kRinging, 0);
    EXPECT_FALSE(client.callVerified(second[0].callNo));
}

TEST_F(CallTokenTest, ProvenCallTakesTheSlotOfUnprovenOnesAtOnce) {
    registerAlice();
    for (uint16_t source : {701, 702}) {
        // Port equals the source call, so the two calls come from two addresses.
        deliver(newFrame(source, TokenIe::kNone), Address{0xC6336407, source});
    }
    // Both slots of options() are now held by calls that proved nothing.
    ASSERT_EQ(client.heldSlots(), 2u);
    Caller server(client, now, kServer, 703, kSecret);
    const int slot = server.ringUp([&](milliseconds d) { now += d; });
    ASSERT_GE(slot, 0);
    EXPECT_TRUE(client.callVerified(slot));
}

// Spoofed NEWs at a steady rate, of every kind a blind spoofer can send:
// without a token from the server's address or from anywhere, asking for
// one for the server's address, with a forged one.
class SpoofedFloodTest : public CallTokenTest, public ::testing::WithParamInterface<int> {
protected:
    void flood(milliseconds span) {
        const auto gap =
            std::chrono::duration_cast<std::chrono::nanoseconds>(seconds(1)) / GetParam();
        const TimePoint end = now + span;
        // nextSpoof_ carries over between calls, so the rate stays steady across floods and
        // handshake waits.
        while (nextSpoof_ < end) {
            // The clock only moves forward; a spoof already due goes at the current time.
            now = std::max(now, nextSpoof_);
            spoofOne();
            nextSpoof_ += gap;
        }
        now = end;
        // Timers run once at the end of each span, and what they send is tallied too.
        client.onTimer(now);
        tally(client.takeOutbox());
    }

    void spoofOne() {
        // Source calls cycle from 1 up to kMaxCallNumber, never 0.
        const auto source = static_cast<uint16_t>(1 + spoofed_ % kMaxCallNumber);
        // Addresses spread over 50000 values for the spoofs sent from anywhere.
        const Address random{0xC6330000u + static_cast<uint32_t>(spoofed_ % 50000), 4569};
        FullFrame frame;
        Address from = kServer;
        // The four kinds go in turn: no token from a random address, no token from the server,
        // asking as the server, and a forged token as the server.
        switch (spoofed_ % 4) {
            case 0:
                frame = newFrame(source, TokenIe::kNone);
                from = random;
                break;
            case 1:
                frame = newFrame(source, TokenIe::kNone);
                break;
            case 2:
                frame = newFrame(source, TokenIe::kEmpty);
                break;
            default:
                // A token of the right length, every byte the same.
                frame = newFrame(source, TokenIe::kGiven, Bytes(CallTokens::kTokenBytes, 0x5A));
                break;
        }
        ++spoofed_;
        const Bytes bytes = encodeFullFrame(frame);
        // in_ counts every spoofed byte, against which out_ is checked.
        in_ += bytes.size();
        client.receive(bytes, from, now);
        tally(client.takeOutbox());
    }

    // What the flood draws; our own registration's requests are no reply.
    void tally(const Outbox& out) {
        for (const Datagram& d : out) {
            const std::optional<Frame> f = parseFrame(d.bytes);
            if (f && std::holds_alternative<FullFrame>(*f) &&
                std::get<FullFrame>(*f).subclass == cmd::kRegReq) {
                continue;
            }
            out_ += d.bytes.size();
        }
    }

    TimePoint nextSpoof_ = kStart;
    long spoofed_ = 0;
    size_t in_ = 0;
    size_t out_ = 0;
};

TEST_P(SpoofedFloodTest, RealCallsThatAnswerTokensAreAllTaken) {
    registerAlice();
    constexpr int kRealCalls = 12;
    int rang = 0;
    for (int i = 0; i < kRealCalls; ++i) {
        // 300 ms of flood before each real call, and the handshake's waits flood too, so spoofs
        // arrive between its steps.
        flood(milliseconds(300));
        Caller server(client, now, kServer, static_cast<uint16_t>(20000 + i), kSecret);
        const int slot = server.ringUp([&](milliseconds d) { flood(d); });
        // Frames not meant for this caller, sent while it spoke, count as replies to the flood.
        tally(server.others);
        if (slot >= 0 && client.callVerified(slot)) {
            ++rang;
        }
        flood(milliseconds(200));
        // Hanging up frees the slot before the next real call.
        server.hangUp();
    }
    EXPECT_EQ(rang, kRealCalls);
    EXPECT_GT(spoofed_, 0);
    // Never more back than the flood sent.
    EXPECT_LE(out_, in_);
    // Calls still closing stay bounded even under the flood.
    EXPECT_LE(client.lingering(), Client::kMaxClosing);
}

// A slow and a fast flood; the test name carries the rate.
INSTANTIATE_TEST_SUITE_P(Rates, SpoofedFloodTest, ::testing::Values(10, 2500),
                         [](const auto& param) {
                             return std::to_string(param.param) + "NewsPerSecond";
                         });

}  // namespace
}  // namespace tavox
