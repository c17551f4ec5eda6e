// The engine under a flood of spoofed calls over real UDP: afterwards it
// still places and takes calls through the project's IAX2 server, it never
// answered with more than it was sent, and no spoofed call was ever shown.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "engine/engine_harness.h"
#include "protocol/client.h"
#include "protocol/constants.h"
#include "protocol/frame.h"
#include "protocol/ies.h"
#include "support/tempdir.h"
#include "tavox.h"

namespace pelora::test {
namespace {

using namespace std::chrono_literals;
using namespace tavox::iax;

// 40000 frames spread over 64 sockets is 625 spoofed NEWs from each socket.
constexpr int kFloodFrames = 40000;
constexpr int kFloodSockets = 64;
// The calling number of every spoofed NEW; the test later requires that no state event ever shows
// it as the remote party.
const char* const kSpoofedNumber = "666";

// A loopback UDP socket that sends NEWs and counts what comes back.
class Attacker {
public:
    // The socket is non-blocking so that drain can stop when nothing is queued; sin_port is left
    // zero by the value-initialisation, so bind gets an ephemeral loopback port.
    Attacker() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    ~Attacker() { ::close(fd_); }
    Attacker(const Attacker&) = delete;
    Attacker& operator=(const Attacker&) = delete;

    // Only a datagram handed over whole is counted; a failed or short sendto on the non-blocking
    // socket adds nothing, so sent and sentBytes are what the engine could have received.
    void send(const Bytes& bytes, int port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        if (::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to) == static_cast<ssize_t>(bytes.size())) {
            ++sent;
            sentBytes += bytes.size();
        }
    }

    // Reads until recv fails, which on this non-blocking socket happens as soon as the queue is
    // empty, so each call takes only what has already arrived.
    void drain() {
        uint8_t buffer[4096];
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) >= 0;) {
            ++received;
            receivedBytes += static_cast<size_t>(n);
        }
    }

    // Public totals, summed over all sockets by the test and compared as replies against requests.
    size_t sent = 0, sentBytes = 0, received = 0, receivedBytes = 0;

private:
    int fd_ = -1;
};

// An encoded full IAX NEW frame from sourceCall, offering u-law and calling alice from
// kSpoofedNumber.
Bytes spoofedNew(uint16_t sourceCall) {
    FullFrame f;
    f.sourceCall = sourceCall;
    f.type = frame_type::kIax;
    f.subclass = cmd::kNew;
    f.payload = Ies()
                    .addU16(ie::kVersion, 2)
                    .addString(ie::kCallingNumber, kSpoofedNumber)
                    .addString(ie::kCalledNumber, "alice")
                    .addU32(ie::kFormat, format::kUlaw)
                    .addU32(ie::kCapability, format::kUlaw)
                    .encode();
    return encodeFullFrame(f);
}

class EngineFloodTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = startServer(dir.file("users.conf").toStdString(), "user alice s3cret\n", host);
        ASSERT_TRUE(server) << "the test server did not start";
        ASSERT_EQ(recorder().start(), 0);
    }

    void TearDown() override {
        recorder().stop();
        if (server) {
            server->stop();
        }
    }

    static EngineRecorder& recorder() { return EngineRecorder::instance(); }

    TempDir dir;
    std::unique_ptr<Process> server;
    std::string host;
};

// Registers first, floods the engine's port, then checks that an outgoing echo call and an
// incoming server call both still reach their states.
TEST_F(EngineFloodTest, CallsStillWorkAfterAFloodOfSpoofedNews) {
    IAX_Register("alice", "s3cret", host.c_str());
    ASSERT_TRUE(recorder().waitFor(
        [](const EngineEvent& e) { return e.kind == EngineEvent::kRegistration; }, 5s));

    std::vector<std::unique_ptr<Attacker>> attackers;
    for (int i = 0; i < kFloodSockets; ++i) {
        attackers.push_back(std::make_unique<Attacker>());
    }
    // Sockets are taken in turn and source call numbers cycle through 1..kMaxCallNumber, never 0:
    // i = 0 goes from socket 0 as call 1, and i = 64 from socket 0 again as call 65.
    for (int i = 0; i < kFloodFrames; ++i) {
        attackers[static_cast<size_t>(i % kFloodSockets)]->send(
            spoofedNew(static_cast<uint16_t>(1 + i % kMaxCallNumber)), recorder().port());
        // True once per full round of the 64 sockets, starting at i = 0.
        if (i % kFloodSockets == 0) {
            // Read the answers as they come, before the sockets' buffers
            // fill and drop them uncounted.
            for (const auto& a : attackers) {
                a->drain();
            }
        }
    }

    // An echo call through the server.
    IAX_Call(("alice:s3cret@" + host + "/600").c_str());
    ASSERT_TRUE(recorder().waitFor(
        [](const EngineEvent& e) {
            return e.kind == EngineEvent::kState && (e.state & TAVOX_CALL_OUTGOING) != 0 &&
                   (e.state & TAVOX_CALL_COMPLETE) != 0;
        },
        5s));
    // The call number of the newest recorded event, taken right after the outgoing complete state
    // matched.
    const int outgoing = recorder().all().back().callNo;

    // A call from the server takes the slot a spoofed caller left
    // unconfirmed.
    std::this_thread::sleep_for(tavox::Client::kUnconfirmedGrace);
    // The server's own command: a call to alice from number 200, named Ann.
    server->write("call alice 200 Ann");
    const std::optional<EngineEvent> ringing = recorder().waitFor(
        [](const EngineEvent& e) {
            return e.kind == EngineEvent::kState && (e.state & TAVOX_CALL_RINGING) != 0 &&
                   e.remote == "200";
        },
        5s);
    ASSERT_TRUE(ringing);
    // The incoming call must get a slot of its own while the outgoing call is still up.
    EXPECT_NE(ringing->callNo, outgoing);
    IAX_SelectCall(ringing->callNo);
    EXPECT_TRUE(recorder().waitForState(
        ringing->callNo, TAVOX_CALL_ACTIVE | TAVOX_CALL_COMPLETE | TAVOX_CALL_SELECTED, 2s));
    EXPECT_TRUE(server->waitFor("answer", 3s));
    // Both calls are hung up before the final counts are taken.
    IAX_DumpAllCalls();

    // A last drain picks up the replies that arrived after the flood loop ended.
    size_t sent = 0, sentBytes = 0, received = 0, receivedBytes = 0;
    for (const auto& a : attackers) {
        a->drain();
        sent += a->sent;
        sentBytes += a->sentBytes;
        received += a->received;
        receivedBytes += a->receivedBytes;
    }
    EXPECT_GT(sent, 0u);
    // Replies must not exceed requests, either in datagrams or in bytes.
    EXPECT_LE(received, sent);
    EXPECT_LE(receivedBytes, sentBytes);
    const std::vector<EngineEvent> all = recorder().all();
    EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const EngineEvent& e) {
        return e.kind == EngineEvent::kState && e.remote == kSpoofedNumber;
    }));
    // The busy refusals are summarised, not reported one by one.
    EXPECT_LT(std::count_if(all.begin(), all.end(),
                            [](const EngineEvent& e) {
                                // Text "121" is what the engine reports for a busy refusal; with
                                // thousands of spoofed NEWs, fewer than 100 of them means they
                                // were grouped.
                                return e.kind == EngineEvent::kText && e.text == "121";
                            }),
              100);
}

}  // namespace
}  // namespace pelora::test
