// The client against traffic nobody asked for: floods, spoofed sources and
// frames from the wrong port. Nothing may hang, grow without bound, answer
// with more than it got, or disturb the calls in progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "engine/event_lists.h"
#include "protocol/client.h"
#include "protocol/constants.h"

namespace tavox {
namespace {

using namespace iax;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The one peer the fixture treats as the server; collect keeps everything sent here apart from
// traffic to any other address.
const Address kServer{0x0A000002, 4569};
const uint32_t kAttackerIp = 0xC6336407;  // any address may be claimed
const TimePoint kStart = TimePoint{} + std::chrono::hours(1);

FullFrame iaxFrame(uint32_t subclass, uint16_t source, uint16_t dest, Bytes payload = {}) {
    FullFrame f;
    f.sourceCall = source;
    f.destCall = dest;
    f.type = frame_type::kIax;
    f.subclass = subclass;
    f.payload = std::move(payload);
    return f;
}

// A complete offer of a call to alice in ulaw, which the options below can play, so the client
// accepts it when a slot is free.
Bytes offerIes() {
    return Ies()
        .addU16(ie::kVersion, 2)
        .addString(ie::kCallingNumber, "200")
        .addString(ie::kCalledNumber, "alice")
        .addU32(ie::kFormat, format::kUlaw)
        .addU32(ie::kCapability, format::kUlaw)
        .encode();
}

// Only for datagrams the test expects to be full frames: it unwraps both the parse result and the
// variant directly.
FullFrame parsed(const Datagram& d) {
    return std::get<FullFrame>(*parseFrame(d.bytes));
}

class HostileTrafficTest : public ::testing::Test {
protected:
    // Two call slots; the busy and give-way cases below work by filling exactly these two.
    static ClientOptions options() {
        ClientOptions o;
        o.calls = 2;
        o.playableFormats = format::kUlaw | format::kAlaw;
        return o;
    }

    // Feeds a datagram and counts it and what the client sends to anyone
    // but the server.
    void attack(const Bytes& bytes, const Address& from) {
        client.receive(bytes, from, now);
        ++in.datagrams;
        in.bytes += bytes.size();
        collect();
    }

    // Splits the outbox by destination. Frames to the server are kept in toServer for inspection;
    // everything else is counted against the attacker's input and appended to lastToAttacker,
    // which grows across calls.
    void collect() {
        for (const Datagram& d : client.takeOutbox()) {
            if (d.to == kServer) {
                toServer.push_back(d);
                continue;
            }
            ++out.datagrams;
            out.bytes += d.bytes.size();
            lastToAttacker.push_back(d);
        }
    }

    // Runs the timer once per step until total has passed, collecting after each tick. For
    // example, 100 ms steps over 40 s make 400 ticks, so any retransmission lands in the tallies.
    void advance(std::chrono::milliseconds step, std::chrono::milliseconds total) {
        for (auto t = step; t <= total; t += step) {
            now += step;
            client.onTimer(now);
            collect();
        }
    }

    struct Tally {
        size_t datagrams = 0;
        size_t bytes = 0;
    };
    // What the attacker fed in, compared with what the client sent to addresses other than the
    // server; the no-amplification checks compare the two.
    Tally in, out;
    Outbox toServer;
    Outbox lastToAttacker;
    TimePoint now = kStart;
    Client client{options(), kStart};
};

struct UnsolicitedCase {
    const char* name;
    int ownCalls;  // outgoing calls holding slots while the traffic comes
    // Builds the frame for a given source call number, so each iteration can claim a different
    // call.
    std::function<FullFrame(uint16_t source)> frame;
};

void PrintTo(const UnsolicitedCase& c, std::ostream* os) {
    *os << c.name;
}

class UnsolicitedTest : public HostileTrafficTest,
                        public ::testing::WithParamInterface<UnsolicitedCase> {};

TEST_P(UnsolicitedTest, IsNeverAmplifiedAndLeavesNothingBehind) {
    // The user's own calls are placed first, so in the busy cases both slots are taken before the
    // flood arrives.
    for (int i = 0; i < GetParam().ownCalls; ++i) {
        client.call("10.0.0.2/600", now);
    }
    constexpr int kFrames = 1000;
    for (int i = 0; i < kFrames; ++i) {
        // Source numbers cycle from 1 up to kMaxCallNumber, and each frame comes from a new port
        // of the same claimed address. For example, frame 5 is source 6 from port 10005.
        const auto source = static_cast<uint16_t>(1 + i % kMaxCallNumber);
        const Address from{kAttackerIp, static_cast<uint16_t>(10000 + i)};
        attack(encodeFullFrame(GetParam().frame(source)), from);
        // One millisecond per frame spreads the 1000 frames over one second of client time, with a
        // timer tick after each frame.
        now += milliseconds(1);
        client.onTimer(now);
        collect();
    }
    // Long enough for any retransmission or linger to run its course.
    advance(milliseconds(100), seconds(40));

    // No amplification: the attacker may get back neither more datagrams nor more bytes than it
    // sent.
    EXPECT_LE(out.datagrams, in.datagrams);
    EXPECT_LE(out.bytes, in.bytes);
    // Every reply to the attacker must be a first send and never a timed resend.
    for (const Datagram& d : lastToAttacker) {
        EXPECT_FALSE(parsed(d).retransmitted);
    }
    EXPECT_EQ(client.lingering(), 0u);
    // A second of traffic: at most two windows of diagnostics and their
    // summaries.
    EXPECT_LE(texts(client.takeEvents()).size(),
              static_cast<size_t>(2 * (Client::kDiagnosticsPerSecond + 1)));
}

// Each case is one kind of unsolicited frame; the WhileBusy variants repeat a case with both slots
// held by the user's own calls.
INSTANTIATE_TEST_SUITE_P(
    Frames, UnsolicitedTest,
    ::testing::Values(
        UnsolicitedCase{"NewWithoutIes", 0, [](uint16_t s) { return iaxFrame(cmd::kNew, s, 0); }},
        UnsolicitedCase{"NewWithoutIesWhileBusy", 2,
                        [](uint16_t s) { return iaxFrame(cmd::kNew, s, 0); }},
        UnsolicitedCase{"NewOffer", 0,
                        [](uint16_t s) { return iaxFrame(cmd::kNew, s, 0, offerIes()); }},
        UnsolicitedCase{"NewOfferWhileBusy", 2,
                        [](uint16_t s) { return iaxFrame(cmd::kNew, s, 0, offerIes()); }},
        UnsolicitedCase{"NewOnlyCapability", 0,
                        [](uint16_t s) {
                            return iaxFrame(cmd::kNew, s, 0,
                                            Ies().addU32(ie::kCapability, format::kUlaw).encode());
                        }},
        UnsolicitedCase{"RegReq", 0,
                        [](uint16_t s) {
                            return iaxFrame(cmd::kRegReq, s, 0,
                                            Ies().addString(ie::kUsername, "x").encode());
                        }},
        UnsolicitedCase{"Poke", 0, [](uint16_t s) { return iaxFrame(cmd::kPoke, s, 0); }},
        UnsolicitedCase{"PingToUnknownCall", 0,
                        [](uint16_t s) { return iaxFrame(cmd::kPing, s, s); }},
        UnsolicitedCase{"LagRqToUnknownCall", 0,
                        [](uint16_t s) { return iaxFrame(cmd::kLagRq, s, s); }},
        UnsolicitedCase{"HangupToUnknownCall", 0,
                        [](uint16_t s) { return iaxFrame(cmd::kHangup, s, s); }},
        UnsolicitedCase{"AckToUnknownCall", 0,
                        [](uint16_t s) { return iaxFrame(cmd::kAck, s, s); }},
        UnsolicitedCase{"InvalToUnknownCall", 0,
                        [](uint16_t s) { return iaxFrame(cmd::kInval, s, s); }},
        UnsolicitedCase{"VnakToUnknownCall", 0,
                        [](uint16_t s) { return iaxFrame(cmd::kVnak, s, s); }},
        UnsolicitedCase{"RegAckToUnknownCall", 0,
                        [](uint16_t s) { return iaxFrame(cmd::kRegAck, s, s); }},
        UnsolicitedCase{"CallTokenToUnknownCall", 0,
                        [](uint16_t s) {
                            return iaxFrame(cmd::kCallToken, s, s,
                                            Ies().addString(ie::kCallToken, "t").encode());
                        }}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(HostileTrafficTest, FloodOfNewsNeverHangsAndLeavesTheSlotsUsable) {
    // 40,000 NEWs from 64 ports at 2,000 a second, both slots taken by the
    // first spoofed callers and then by later ones.
    constexpr int kFrames = 40000;
    constexpr int kPorts = 64;
    // At 500 µs per frame, the 40,000 frames span 20 s. The timer runs on every 40th frame, every
    // 20 ms, so unconfirmed slots can expire and be retaken during the flood.
    for (int i = 0; i < kFrames; ++i) {
        const Address from{kAttackerIp, static_cast<uint16_t>(20000 + i % kPorts)};
        const auto source = static_cast<uint16_t>(1 + i % kMaxCallNumber);
        attack(encodeFullFrame(iaxFrame(cmd::kNew, source, 0, offerIes())), from);
        now += std::chrono::microseconds(500);
        if (i % 40 == 0) {
            client.onTimer(now);
            collect();
        }
        // This is checked after every frame, not only at the end, so a passing overshoot of ended
        // sessions also fails.
        ASSERT_LE(client.lingering(), Client::kMaxClosing);
    }
    EXPECT_LE(out.datagrams, in.datagrams);
    EXPECT_LE(out.bytes, in.bytes);
    // Spoofed callers never confirmed: nothing rang.
    for (const Event& e : client.takeEvents()) {
        EXPECT_FALSE(std::holds_alternative<CallStateEvent>(e));
    }

    // The user can still call out on both slots at once.
    client.call("10.0.0.2/600", now);
    client.call("10.0.0.2/601", now);
    collect();
    // Both NEWs go out at once and the client raises no text, so the flood left no slot stuck.
    EXPECT_EQ(toServer.size(), 2u);
    EXPECT_EQ(texts(client.takeEvents()), std::vector<std::string>{});
}

TEST_F(HostileTrafficTest, CallerThatNeverAcknowledgesIsDroppedUnseen) {
    const FullFrame offer = iaxFrame(cmd::kNew, 700, 0, offerIes());
    const Address spoofed{kAttackerIp, 4569};
    attack(encodeFullFrame(offer), spoofed);
    ASSERT_EQ(lastToAttacker.size(), 1u);
    EXPECT_EQ(parsed(lastToAttacker[0]).subclass, cmd::kAccept);

    // A repeated NEW gets the ACCEPT again, one for one; time alone sends
    // nothing.
    attack(encodeFullFrame(offer), spoofed);
    ASSERT_EQ(lastToAttacker.size(), 2u);
    // The repeat is answered with the same ACCEPT, this time flagged as retransmitted: one reply
    // per NEW received.
    EXPECT_TRUE(parsed(lastToAttacker[1]).retransmitted);
    // Waiting out the whole confirm timeout in 100 ms steps must send nothing more and raise no
    // event. The unconfirmed call is released silently.
    advance(milliseconds(100), Client::kConfirmTimeout);
    EXPECT_EQ(lastToAttacker.size(), 2u);
    EXPECT_TRUE(client.takeEvents().empty());
    for (int slot = 0; slot < 2; ++slot) {
        EXPECT_EQ(client.callState(slot), call_state::kFree);
    }

    // Both slots are free again: two new callers are each accepted.
    lastToAttacker.clear();
    // Both callers use the same address and port. Both being accepted shows that caller 700's slot
    // was released along with the other.
    for (uint16_t source : {701, 702}) {
        attack(encodeFullFrame(iaxFrame(cmd::kNew, source, 0, offerIes())), spoofed);
    }
    ASSERT_EQ(lastToAttacker.size(), 2u);
    EXPECT_EQ(parsed(lastToAttacker[0]).subclass, cmd::kAccept);
    EXPECT_EQ(parsed(lastToAttacker[1]).subclass, cmd::kAccept);
}

TEST_F(HostileTrafficTest, UnconfirmedCallsGiveWayToRealCalls) {
    for (uint16_t source : {801, 802}) {
        attack(encodeFullFrame(iaxFrame(cmd::kNew, source, 0, offerIes())),
               Address{kAttackerIp, 4569});
    }
    // A caller within the grace time is refused; after it, it takes a slot.
    attack(encodeFullFrame(iaxFrame(cmd::kNew, 803, 0, offerIes())), kServer);
    // Frames to the server land in toServer, so the REJECT is its only entry.
    ASSERT_EQ(toServer.size(), 1u);
    EXPECT_EQ(parsed(toServer.back()).subclass, cmd::kReject);
    now += Client::kUnconfirmedGrace;
    attack(encodeFullFrame(iaxFrame(cmd::kNew, 804, 0, offerIes())), kServer);
    ASSERT_EQ(toServer.size(), 2u);
    const FullFrame accept = parsed(toServer.back());
    ASSERT_EQ(accept.subclass, cmd::kAccept);

    // iseq 1 acknowledges the ACCEPT, our frame 0, and oseq 1 follows the caller's NEW as its
    // frame 0. The ACCEPT's source call is the number the client gave this call.
    FullFrame ack = iaxFrame(cmd::kAck, 804, accept.sourceCall);
    ack.iseq = 1;
    ack.oseq = 1;
    client.receive(encodeFullFrame(ack), kServer, now);
    collect();
    // Only once the ACCEPT is acknowledged does the client move the call on: its next frame to the
    // server is RINGING.
    EXPECT_EQ(parsed(toServer.back()).subclass, control::kRinging);
    const std::vector<std::string> t = texts(client.takeEvents());
    EXPECT_NE(std::find(t.begin(), t.end(), "122"), t.end());

    // The user's own call takes the other, unconfirmed slot.
    client.call("10.0.0.2/600", now);
    // An empty text list shows that the call went ahead without complaint.
    EXPECT_EQ(texts(client.takeEvents()), std::vector<std::string>{});
}

struct ForeignCase {
    const char* name;
    std::function<FullFrame(uint16_t ourCall)> frame;
};

void PrintTo(const ForeignCase& c, std::ostream* os) {
    *os << c.name;
}

class ForeignPortTest : public HostileTrafficTest,
                        public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignPortTest, ChangesNothing) {
    // Our NEW is the only frame to the server so far; its source call is the number the foreign
    // frames address.
    client.call("10.0.0.2/600", now);
    collect();
    ASSERT_EQ(toServer.size(), 1u);
    const uint16_t ourCall = parsed(toServer[0]).sourceCall;
    client.takeEvents();
    FullFrame f = ForeignPortTest::GetParam().frame(ourCall);
    // Each frame is sent once from the server's address on another port and once from another
    // address on the server's port. Matching the server in only one of the two must change
    // nothing.
    for (const Address& from : {Address{kServer.ip, 9999}, Address{kAttackerIp, kServer.port}}) {
        attack(encodeFullFrame(f), from);
    }
    EXPECT_EQ(toServer.size(), 1u);
    EXPECT_TRUE(client.takeEvents().empty());
    EXPECT_EQ(client.callState(0), call_state::kActive | call_state::kOutgoing);
    // Nothing was acknowledged: the NEW is repeated on time, unchanged.
    advance(milliseconds(100), Session::kFirstRetransmit);
    ASSERT_EQ(toServer.size(), 2u);
    EXPECT_TRUE(parsed(toServer[1]).retransmitted);
    EXPECT_EQ(parsed(toServer[1]).subclass, cmd::kNew);
    EXPECT_EQ(parsed(toServer[1]).oseq, 0);
}

// Source call 5, addressed to our call, with iseq 1. If the client believed it, it would
// acknowledge our NEW, frame 0.
FullFrame answeredFrame(uint8_t type, uint32_t subclass, uint16_t ourCall) {
    FullFrame f = iaxFrame(subclass, 5, ourCall);
    f.type = type;
    f.iseq = 1;
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ForeignPortTest,
    ::testing::Values(
        ForeignCase{"CallToken",
                    [](uint16_t c) {
                        return iaxFrame(cmd::kCallToken, 0, c,
                                        Ies().addString(ie::kCallToken, "1?x").encode());
                    }},
        ForeignCase{"Ack",
                    [](uint16_t c) { return answeredFrame(frame_type::kIax, cmd::kAck, c); }},
        ForeignCase{"Accept",
                    [](uint16_t c) { return answeredFrame(frame_type::kIax, cmd::kAccept, c); }},
        ForeignCase{"Hangup",
                    [](uint16_t c) { return answeredFrame(frame_type::kIax, cmd::kHangup, c); }},
        ForeignCase{"Reject",
                    [](uint16_t c) { return answeredFrame(frame_type::kIax, cmd::kReject, c); }},
        ForeignCase{
            "Answer",
            [](uint16_t c) { return answeredFrame(frame_type::kControl, control::kAnswer, c); }},
        ForeignCase{
            "Busy",
            [](uint16_t c) { return answeredFrame(frame_type::kControl, control::kBusy, c); }}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(HostileTrafficTest, CallNumbersAreUnpredictableAndEndedSessionsBounded) {
    constexpr int kCalls = 300;
    std::vector<uint16_t> numbers;
    // Each call is ended at once with dumpCall, so new numbers are drawn while up to kMaxClosing
    // ended sessions are still held.
    for (int i = 0; i < kCalls; ++i) {
        client.call("10.0.0.2/600", now);
        client.dumpCall(now);
        collect();
        ASSERT_LE(client.lingering(), Client::kMaxClosing);
    }
    for (const Datagram& d : toServer) {
        const FullFrame f = parsed(d);
        // Only NEW frames start a call, so each call contributes exactly one number.
        if (f.subclass == cmd::kNew) {
            numbers.push_back(f.sourceCall);
        }
    }
    ASSERT_EQ(numbers.size(), static_cast<size_t>(kCalls));
    int sequential = 0;
    // Counts neighbours that differ by exactly one. Numbers handed out in sequence would score
    // 299, while more than 3 fails the test.
    for (size_t i = 1; i < numbers.size(); ++i) {
        sequential += numbers[i] == numbers[i - 1] + 1 ? 1 : 0;
    }
    EXPECT_LE(sequential, 3);
    // No number is reused while its ended session may still hear from the
    // peer.
    for (size_t i = Client::kMaxClosing; i < numbers.size(); ++i) {
        const std::set<uint16_t> recent(
            numbers.begin() + static_cast<long>(i - Client::kMaxClosing),
            numbers.begin() + static_cast<long>(i));
        EXPECT_EQ(recent.count(numbers[i]), 0u);
    }
}

TEST_F(HostileTrafficTest, DiagnosticsAboutUnsolicitedTrafficAreRateLimited) {
    constexpr int kRequests = 1000;
    for (int i = 0; i < kRequests; ++i) {
        // A thousand bare REGREQs, each from a different port, all at the same instant so they
        // fall into one diagnostic window.
        attack(encodeFullFrame(iaxFrame(cmd::kRegReq, 9, 0)),
               Address{kAttackerIp, static_cast<uint16_t>(i)});
    }
    // Moving past the window and ticking the timer closes it, which is when the summary line
    // appears.
    now += Client::kDiagnosticWindow;
    client.onTimer(now);
    std::vector<std::string> expected(
        Client::kDiagnosticsPerSecond,
        "Registration requested by someone, but we don't understand!");
    // Up to kDiagnosticsPerSecond lines are allowed through, and the rest are folded into one
    // summary. With a limit of 10, this would read "990 similar lines suppressed".
    expected.push_back(std::to_string(kRequests - Client::kDiagnosticsPerSecond) +
                       " similar lines suppressed");
    EXPECT_EQ(texts(client.takeEvents()), expected);
    // A registration request gets no reply at all, so nothing goes back to the spoofed addresses.
    EXPECT_EQ(out.datagrams, 0u);
}

}  // namespace
}  // namespace tavox
