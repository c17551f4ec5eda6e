// The voice path of two clients calling each other over loopback UDP through
// the engine's batched socket: in a steady call it allocates nothing, so that
// its cost stays flat however long the call and however many calls.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "datagram_socket.h"
#include "media/codec.h"
#include "protocol/client.h"
#include "protocol/constants.h"
#include "support/alloc_counter.h"

namespace tavox {
namespace {

using namespace iax;

constexpr auto kFrame = std::chrono::milliseconds(20);
constexpr int kWarmUpFrames = 200;  // the jitter buffers settle, storage grows to size
constexpr int kCountedFrames = 1000;
constexpr int kSetUpRounds = 50;
constexpr auto kArrivalWait = std::chrono::seconds(5);
// The voice sent: loud enough to tell from the silence of a lost frame.
constexpr int16_t kVoiceLevel = 8000;
constexpr int16_t kHeardLevel = 4000;

// A UDP socket on a free loopback port.
std::unique_ptr<DatagramSocket> loopbackSocket(Address& address) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        return nullptr;
    }
    address = {ntohl(addr.sin_addr.s_addr), ntohs(addr.sin_port)};
    return std::make_unique<DatagramSocket>(fd);
}

ClientOptions options() {
    ClientOptions o;
    o.calls = 1;
    o.playableFormats = media::playableFormats();
    // Pings are control traffic, every 10 s; the window counts voice alone.
    o.pingInterval = std::chrono::hours(1);
    return o;
}

struct Side {
    Address address;
    std::unique_ptr<DatagramSocket> socket = loopbackSocket(address);
    Client client{options(), TimePoint{}};
    std::vector<Event> events;
    std::vector<int16_t> speaker;
    int loudFrames = 0;  // frames played with the other side's voice
};

class MediaPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(caller.socket && callee.socket);
        for (Side* side : {&caller, &callee}) {
            side->client.setFormats(format::kUlaw, format::kUlaw);
        }
        std::fill(std::begin(voice), std::end(voice), kVoiceLevel);
    }

    // Sends what a side has to send, as the engine does.
    static bool flush(Side& from) {
        const bool any = !from.client.outbox().empty();
        from.socket->send(from.client.outbox());
        from.client.sent();
        from.client.swapEvents(from.events);
        from.events.clear();
        return any;
    }

    // Reads what reached a side, waiting for it when something was sent.
    void receive(Side& to, bool expected) {
        pollfd fd{to.socket->fd(), POLLIN, 0};
        if (expected) {
            ::poll(&fd, 1, static_cast<int>(std::chrono::milliseconds(kArrivalWait).count()));
        }
        to.socket->receive(DatagramSocket::kBatch,
                           [&](std::span<const uint8_t> bytes, const Address& from) {
                               to.client.receive(bytes, from, now);
                           });
    }

    void exchange() {
        const bool toCallee = flush(caller);
        const bool toCaller = flush(callee);
        receive(callee, toCallee);
        receive(caller, toCaller);
    }

    void frame() {
        now += kFrame;
        for (Side* side : {&caller, &callee}) {
            Side& s = *side;
            s.client.onTimer(now);
            s.client.mediaTick(voice, s.speaker, now);
            const bool loud = std::any_of(s.speaker.begin(), s.speaker.end(),
                                          [](int16_t v) { return std::abs(v) > kHeardLevel; });
            s.loudFrames += loud ? 1 : 0;
        }
        exchange();
    }

    TimePoint now = TimePoint{} + std::chrono::hours(1);
    Side caller;
    Side callee;
    int16_t voice[media::kFrameSamples];
};

TEST_F(MediaPathTest, SteadyCallAllocatesNothingPerFrame) {
    const std::string dial = "127.0.0.1:" + std::to_string(callee.address.port) + "/200";
    caller.client.call(dial, now);
    for (int round = 0; round < kSetUpRounds; ++round) {
        now += kFrame;
        exchange();
        // Selecting the ringing call answers it.
        if ((callee.client.callState(0) & call_state::kRinging) != 0) {
            callee.client.selectCall(0, now);
        }
    }
    ASSERT_NE(caller.client.callState(0) & call_state::kComplete, 0);
    ASSERT_NE(callee.client.callState(0) & call_state::kComplete, 0);

    for (int i = 0; i < kWarmUpFrames; ++i) {
        frame();
    }
    caller.loudFrames = callee.loudFrames = 0;
    pelora::test::countAllocationsOf(static_cast<pid_t>(::syscall(SYS_gettid)));
    for (int i = 0; i < kCountedFrames; ++i) {
        frame();
    }
    const long allocations = pelora::test::countedAllocations();
    pelora::test::countAllocationsOf(0);

    EXPECT_EQ(allocations, 0) << "over " << kCountedFrames << " frames";
    // The voice went through both ways all along.
    EXPECT_EQ(caller.loudFrames, kCountedFrames);
    EXPECT_EQ(callee.loudFrames, kCountedFrames);
}

}  // namespace
}  // namespace tavox
