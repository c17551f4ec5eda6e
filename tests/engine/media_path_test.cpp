// The voice path of two clients calling each other over loopback UDP through
// the engine's batched socket: in a steady call it allocates nothing, so that
// its cost stays flat however long the call and however many calls.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "protocol/constants.h"
#include "protocol/frame.h"
#include "protocol/session.h"
#include "support/alloc_counter.h"
#include "support/voicepair.h"

namespace tavox {
namespace {

constexpr int kWarmUpFrames = 200;  // the jitter buffers settle, storage grows to size
constexpr int kCountedFrames = 1000;
constexpr int kRegistrationGivenUpFrames = 1000;

class MediaPathTest : public ::testing::TestWithParam<bool> {};

TEST_P(MediaPathTest, SteadyCallAllocatesNothingPerFrame) {
    const bool encrypted = GetParam();
    pelora::test::VoicePair pair(iax::format::kUlaw);
    ASSERT_TRUE(pair.ok());
    if (encrypted) {
        pair.Encrypt("pairsecret");
    }
    ASSERT_TRUE(pair.Connect());
    EXPECT_EQ(pair.caller.client->callState(0) & call_state::kEncrypted,
              encrypted ? call_state::kEncrypted : 0);
    // The callee's registration with the caller, which no caller answers,
    // has given up by then.
    const int warmUp = encrypted ? kRegistrationGivenUpFrames : kWarmUpFrames;
    for (int i = 0; i < warmUp; ++i) {
        pair.Frame();
    }
    pair.caller.loudFrames = pair.callee.loudFrames = 0;
    const auto callerBefore = pair.caller.voice->jitterStats(0);
    const auto calleeBefore = pair.callee.voice->jitterStats(0);
    ASSERT_TRUE(callerBefore && calleeBefore);
    pelora::test::countAllocationsOf(static_cast<pid_t>(::syscall(SYS_gettid)));
    for (int i = 0; i < kCountedFrames; ++i) {
        pair.Frame();
    }
    const long allocations = pelora::test::countedAllocations();
    pelora::test::countAllocationsOf(0);

    EXPECT_EQ(allocations, 0) << "over " << kCountedFrames << " frames";
    // The voice went through both ways all along.
    EXPECT_EQ(pair.caller.loudFrames, kCountedFrames);
    EXPECT_EQ(pair.callee.loudFrames, kCountedFrames);
    // The jitter buffers' own counters tell the same.
    for (const auto& [side, before] :
         {std::pair{&pair.caller, *callerBefore}, std::pair{&pair.callee, *calleeBefore}}) {
        const auto after = side->voice->jitterStats(0);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->played - before.played, uint64_t{kCountedFrames});
        EXPECT_EQ(after->missing, before.missing);
        EXPECT_EQ(after->late, before.late);
    }
}

// A prepared outbox takes a pass of control frames, then in the same
// storage a pass of voice, larger, without a single allocation.
TEST(OutboxTest, PreparedStorageTakesControlThenVoiceWithoutAllocating) {
    constexpr size_t kDatagrams = 8;
    constexpr size_t kVoiceBytes = 160;
    const iax::Address peer{0x7F000001, 4569};
    const std::vector<uint8_t> voice(kVoiceBytes, 0x55);
    iax::FullFrame ping;
    ping.type = iax::frame_type::kIax;
    ping.subclass = iax::cmd::kPing;
    iax::Outbox out;
    out.prepare(kDatagrams);

    pelora::test::countAllocationsOf(static_cast<pid_t>(::syscall(SYS_gettid)));
    for (size_t i = 0; i < kDatagrams; ++i) {
        iax::encodeFullFrame(ping, out.add(peer));
    }
    out.recycle();
    for (size_t i = 0; i < kDatagrams; ++i) {
        iax::encodeMiniFrame({1, static_cast<uint16_t>(i), voice}, out.add(peer));
    }
    const long allocations = pelora::test::countedAllocations();
    pelora::test::countAllocationsOf(0);

    EXPECT_EQ(allocations, 0);
    ASSERT_EQ(out.size(), kDatagrams);
    EXPECT_EQ(out.back().bytes.size(), iax::kMiniHeaderSize + kVoiceBytes);
}

// A session's frames awaiting an acknowledgement, and the ACKs it sends,
// reuse storage it and the outbox hold from the start.
TEST(SessionStorageTest, FramesAwaitingAcknowledgementAllocateNothing) {
    constexpr size_t kInFlight = iax::Session::kPendingPrepared;
    const iax::Address peer{0x7F000001, 4569};
    const iax::TimePoint start{};
    iax::Session session(1, peer, start);
    session.setRemoteCall(2);
    iax::Outbox out;
    out.prepare(2 * kInFlight);
    iax::FullFrame pong;
    pong.sourceCall = 2;
    pong.destCall = 1;
    pong.type = iax::frame_type::kIax;
    pong.subclass = iax::cmd::kPong;

    pelora::test::countAllocationsOf(static_cast<pid_t>(::syscall(SYS_gettid)));
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < kInFlight; ++i) {
            session.send(iax::frame_type::kIax, iax::cmd::kPing, {}, start, out);
        }
        // The peer's frame acknowledges them all and draws our ACK.
        pong.oseq = static_cast<uint8_t>(round);
        pong.iseq = static_cast<uint8_t>((round + 1) * kInFlight);
        EXPECT_EQ(session.receive(pong, start, out), iax::Session::Verdict::Deliver);
        EXPECT_TRUE(session.settled());
        EXPECT_EQ(out.size(), kInFlight + 1);
        out.recycle();
    }
    const long allocations = pelora::test::countedAllocations();
    pelora::test::countAllocationsOf(0);

    EXPECT_EQ(allocations, 0);
}

// Several calls with the engine's own ping timer: the control frames a
// steady call sends and answers (PING, PONG, their ACKs) take storage kept
// from earlier frames, as voice does.
TEST(MediaPathCallsTest, SeveralCallsWithPingsAllocateNothingPerFrame) {
    constexpr int kCalls = 4;
    ClientOptions options = pelora::test::voicePairOptions();
    options.calls = kCalls;
    options.pingInterval = ClientOptions{}.pingInterval;
    constexpr int kFramesPerSecond = 50;
    const auto pingFrames = static_cast<int>(options.pingInterval.count()) * kFramesPerSecond;
    // The first pings come while counting: storage kept for them must be
    // there from the start, not grown when they first come.
    const int warmUp = kWarmUpFrames;
    ASSERT_LT(warmUp, pingFrames);
    constexpr int kPingsCounted = 3;
    const int counted = kPingsCounted * pingFrames;

    pelora::test::VoicePair pair(iax::format::kUlaw, options);
    ASSERT_TRUE(pair.ok());
    ASSERT_TRUE(pair.Connect());
    for (int i = 0; i < warmUp; ++i) {
        pair.Frame();
    }
    pair.caller.pingsSent = pair.callee.pingsSent = 0;
    pair.caller.loudFrames = pair.callee.loudFrames = 0;
    pelora::test::countAllocationsOf(static_cast<pid_t>(::syscall(SYS_gettid)));
    for (int i = 0; i < counted; ++i) {
        pair.Frame();
    }
    const long allocations = pelora::test::countedAllocations();
    pelora::test::countAllocationsOf(0);

    EXPECT_EQ(allocations, 0) << "over " << counted << " frames of " << kCalls << " calls";
    EXPECT_GE(pair.caller.pingsSent, kCalls * kPingsCounted);
    EXPECT_GE(pair.callee.pingsSent, kCalls * kPingsCounted);
    // The selected call carried voice both ways all along.
    EXPECT_EQ(pair.caller.loudFrames, counted);
    EXPECT_EQ(pair.callee.loudFrames, counted);
}

INSTANTIATE_TEST_SUITE_P(ClearAndEncrypted, MediaPathTest, ::testing::Bool(),
                         [](const auto& testCase) {
                             return std::string(testCase.param ? "Encrypted" : "Clear");
                         });

}  // namespace
}  // namespace tavox
