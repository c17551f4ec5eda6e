/*
 * Checks one call leg's reliable delivery with two Session objects wired by hand: frames are
 * parsed from one outbox and fed to the other's receive, with explicit times and no sockets. The
 * tests cover in-order delivery with ACKs, repeats, gaps answered by VNAK, timer-driven
 * retransmission with back-off, and timestamps that never repeat.
 */
#include "protocol/session.h"

#include <gtest/gtest.h>

#include "protocol/constants.h"

namespace tavox::iax {
namespace {

const Address kA{0x7F000001, 5000};
const Address kB{0x7F000001, 6000};
const TimePoint kStart = TimePoint{} + std::chrono::hours(1);

// Expects exactly one datagram in the outbox and parses it as a full frame.
FullFrame only(const Outbox& out) {
    EXPECT_EQ(out.size(), 1u);
    return std::get<FullFrame>(*parseFrame(out.at(0).bytes));
}

// Two ends of one call leg.
struct Pair {
    // a and b already know each other's call numbers, 1 and 2, as after call setup.
    Session a{1, kB, kStart};
    Session b{2, kA, kStart};
    Pair() {
        a.setRemoteCall(2);
        b.setRemoteCall(1);
    }
};

TEST(SessionTest, InOrderFramesAreDeliveredAndAcknowledged) {
    Pair p;
    Outbox out;
    p.a.send(frame_type::kIax, cmd::kPing, {}, kStart + Millis(5), out);
    const FullFrame ping = only(out);
    // The first frame has oseq 0 and timestamp 5, its milliseconds since the session's start.
    EXPECT_EQ(ping.oseq, 0);
    EXPECT_EQ(ping.timestamp, 5u);
    EXPECT_FALSE(p.a.settled());

    Outbox replies;
    EXPECT_EQ(p.b.receive(ping, kStart + Millis(6), replies), Session::Verdict::Deliver);
    const FullFrame ack = only(replies);
    EXPECT_EQ(ack.subclass, cmd::kAck);
    EXPECT_EQ(ack.timestamp, ping.timestamp);
    // iseq 1 is the next frame b expects.
    EXPECT_EQ(ack.iseq, 1);

    Outbox none;
    EXPECT_EQ(p.a.receive(ack, kStart + Millis(7), none), Session::Verdict::Drop);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(p.a.settled());
}

TEST(SessionTest, RepeatIsAcknowledgedAgainButNotDelivered) {
    Pair p;
    Outbox out;
    p.a.send(frame_type::kControl, control::kAnswer, {}, kStart, out);
    const FullFrame answer = only(out);
    Outbox replies;
    ASSERT_EQ(p.b.receive(answer, kStart, replies), Session::Verdict::Deliver);
    replies.clear();
    // The same frame 600 ms later is acknowledged again but not delivered.
    EXPECT_EQ(p.b.receive(answer, kStart + Millis(600), replies), Session::Verdict::Drop);
    EXPECT_EQ(only(replies).subclass, cmd::kAck);
}

TEST(SessionTest, GapDrawsVnakAndTheSenderRetransmits) {
    Pair p;
    Outbox out;
    p.a.send(frame_type::kIax, cmd::kPing, {}, kStart, out);
    p.a.send(frame_type::kIax, cmd::kLagRq, {}, kStart, out);
    ASSERT_EQ(out.size(), 2u);
    const FullFrame second = std::get<FullFrame>(*parseFrame(out[1].bytes));

    Outbox replies;
    // oseq 1 arriving before 0 is dropped, and the VNAK with iseq 0 asks for everything from frame
    // 0.
    EXPECT_EQ(p.b.receive(second, kStart, replies), Session::Verdict::Drop);
    const FullFrame vnak = only(replies);
    EXPECT_EQ(vnak.subclass, cmd::kVnak);
    EXPECT_EQ(vnak.iseq, 0);

    Outbox resent;
    p.a.receive(vnak, kStart + Millis(1), resent);
    ASSERT_EQ(resent.size(), 2u);
    for (const Datagram& d : resent) {
        EXPECT_TRUE(std::get<FullFrame>(*parseFrame(d.bytes)).retransmitted);
    }
}

TEST(SessionTest, RetransmitsWithBackOffThenGivesUp) {
    Pair p;
    Outbox out;
    p.a.send(frame_type::kIax, cmd::kPing, {}, kStart, out);
    out.clear();
    std::vector<long long> sentAt;
    TimePoint t = kStart;
    bool alive = true;
    while (alive && t < kStart + std::chrono::seconds(60)) {
        t = *p.a.nextDeadline();
        alive = p.a.onTimer(t, out);
        if (!out.empty()) {
            sentAt.push_back(std::chrono::duration_cast<Millis>(t - kStart).count());
            out.clear();
        }
    }
    EXPECT_FALSE(alive);
    // The gaps double, 500, 1000, 2000 and 4000 ms, and the timer after the fourth resend returns
    // false.
    EXPECT_EQ(sentAt, (std::vector<long long>{500, 1500, 3500, 7500}));
}

TEST(SessionTest, TimestampsNeverRepeat) {
    Session s(1, kB, kStart);
    EXPECT_EQ(s.timestampAt(kStart), 0u);
    EXPECT_EQ(s.timestampAt(kStart), 1u);
    EXPECT_EQ(s.timestampAt(kStart + Millis(10)), 10u);
    EXPECT_EQ(s.timestampAt(kStart + Millis(10)), 11u);
    // A time at or before the last stamp steps one past it: 5 ms after stamp 11 yields 12, and at
    // 40 ms the stamp catches up with the clock.
    EXPECT_EQ(s.timestampAt(kStart + Millis(5)), 12u);
    EXPECT_EQ(s.timestampAt(kStart + Millis(40)), 40u);
}

}  // namespace
}  // namespace tavox::iax
