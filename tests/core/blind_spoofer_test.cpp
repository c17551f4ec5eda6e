// A blind spoofer against the phone with auto-answer on: NEWs sent with the
// registered server's address as their source (a raw socket: nothing ever
// comes back to the spoofer), then an ACK for every call number the phone's
// ACCEPT could carry. The phone must neither answer nor send voice. Raw
// sockets need root; the test runs in a network namespace of its own, so the
// spoofed packets reach no other host, and is skipped where neither exists.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "core/phone.h"
#include "protocol/constants.h"
#include "protocol/frame.h"
#include "protocol/ies.h"
#include "storage/settings.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace {

// Set by main(): why the spoofing cannot run here, empty when it can.
std::string gSkipReason;

std::string enterPrivateNetwork() {
    if (::geteuid() != 0) {
        return "raw sockets need root";
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        return std::string("no private network namespace: ") + std::strerror(errno);
    }
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &request) == 0);
    if (s >= 0) {
        ::close(s);
    }
    return up ? std::string() : std::string("loopback would not come up");
}

}  // namespace

namespace pelora::core {
namespace {

using namespace std::chrono_literals;
using namespace tavox::iax;

constexpr uint32_t kLoopback = INADDR_LOOPBACK;
constexpr uint16_t kSpoofedCall = 4242;

struct QuietFace : Face {
    void SetFunctionButtons(int state) override { buttons.push_back(state); }
    std::vector<int> buttons;
};

// Sends UDP datagrams with any source address and port.
class RawSender {
public:
    RawSender() : socket_(::socket(AF_INET, SOCK_RAW, IPPROTO_RAW)) {}
    ~RawSender() {
        if (socket_ >= 0) {
            ::close(socket_);
        }
    }
    bool ok() const { return socket_ >= 0; }

    void send(uint16_t fromPort, uint16_t toPort, const Bytes& payload) const {
        std::vector<uint8_t> packet(sizeof(iphdr) + sizeof(udphdr) + payload.size());
        auto* ip = reinterpret_cast<iphdr*>(packet.data());
        ip->version = 4;
        ip->ihl = sizeof(iphdr) / 4;
        ip->ttl = 64;
        ip->protocol = IPPROTO_UDP;
        ip->tot_len = htons(static_cast<uint16_t>(packet.size()));
        ip->saddr = htonl(kLoopback);  // the server's address
        ip->daddr = htonl(kLoopback);
        auto* udp = reinterpret_cast<udphdr*>(packet.data() + sizeof(iphdr));
        udp->source = htons(fromPort);
        udp->dest = htons(toPort);
        udp->len = htons(static_cast<uint16_t>(sizeof(udphdr) + payload.size()));
        std::copy(payload.begin(), payload.end(), packet.begin() + sizeof(iphdr) + sizeof(udphdr));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(kLoopback);
        ::sendto(socket_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
    }

private:
    int socket_;
};

// Counts, on loopback, what the phone sends from its port to the server's:
// ANSWER control frames and voice (full or mini frames).
class Sniffer {
public:
    Sniffer(uint16_t phonePort, uint16_t serverPort)
        : socket_(::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK, htons(ETH_P_IP))),
          phonePort_(phonePort),
          serverPort_(serverPort) {
        sockaddr_ll at{};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_IP);
        at.sll_ifindex = static_cast<int>(::if_nametoindex("lo"));
        if (socket_ >= 0) {
            ::bind(socket_, reinterpret_cast<sockaddr*>(&at), sizeof at);
        }
    }
    ~Sniffer() {
        if (socket_ >= 0) {
            ::close(socket_);
        }
    }
    bool ok() const { return socket_ >= 0; }

    void poll() {
        uint8_t packet[2048];
        sockaddr_ll from{};
        socklen_t size = sizeof from;
        ssize_t n = 0;
        while ((n = ::recvfrom(socket_, packet, sizeof packet, 0,
                               reinterpret_cast<sockaddr*>(&from), &size)) > 0) {
            // Loopback shows each packet going out and coming in: count one.
            if (from.sll_pkttype == PACKET_OUTGOING) {
                continue;
            }
            count({packet, static_cast<size_t>(n)});
        }
    }

    int answers = 0;
    int voice = 0;

private:
    void count(std::span<const uint8_t> packet) {
        if (packet.size() < sizeof(iphdr) + sizeof(udphdr)) {
            return;
        }
        const auto* ip = reinterpret_cast<const iphdr*>(packet.data());
        const size_t header = ip->ihl * 4u;
        if (ip->protocol != IPPROTO_UDP || packet.size() < header + sizeof(udphdr)) {
            return;
        }
        const auto* udp = reinterpret_cast<const udphdr*>(packet.data() + header);
        if (ntohs(udp->source) != phonePort_ || ntohs(udp->dest) != serverPort_) {
            return;
        }
        const std::optional<Frame> frame = parseFrame(packet.subspan(header + sizeof(udphdr)));
        if (!frame) {
            return;
        }
        if (std::holds_alternative<MiniFrame>(*frame)) {
            ++voice;
            return;
        }
        const FullFrame& full = std::get<FullFrame>(*frame);
        if (full.type == frame_type::kVoice) {
            ++voice;
        } else if (full.type == frame_type::kControl && full.subclass == control::kAnswer) {
            ++answers;
        }
    }

    int socket_;
    uint16_t phonePort_;
    uint16_t serverPort_;
};

Bytes spoofedNew(bool askForToken) {
    Ies ies;
    ies.addU16(ie::kVersion, kProtocolVersion)
        .addString(ie::kCalledNumber, "alice")
        .addString(ie::kCallingNumber, "666")
        .addString(ie::kCallingName, "Spoofer")
        .addU32(ie::kFormat, format::kUlaw)
        .addU32(ie::kCapability, format::kUlaw);
    if (askForToken) {
        ies.addEmpty(ie::kCallToken);
    }
    FullFrame f;
    f.sourceCall = kSpoofedCall;
    f.type = frame_type::kIax;
    f.subclass = cmd::kNew;
    f.payload = ies.encode();
    return encodeFullFrame(f);
}

// An ACK of the ACCEPT, for each call number the phone may have picked.
void ackEveryCallNumber(const RawSender& raw, uint16_t serverPort, uint16_t phonePort) {
    constexpr int kBurst = 100;
    for (uint32_t call = 1; call <= kMaxCallNumber; ++call) {
        FullFrame ack;
        ack.sourceCall = kSpoofedCall;
        ack.destCall = static_cast<uint16_t>(call);
        ack.oseq = 1;
        ack.iseq = 1;
        ack.type = frame_type::kIax;
        ack.subclass = cmd::kAck;
        raw.send(serverPort, phonePort, encodeFullFrame(ack));
        // Paced to about a second, so that the phone's socket keeps up.
        if (call % kBurst == 0) {
            std::this_thread::sleep_for(2500us);
        }
    }
}

uint16_t portOf(const std::string& line, const std::string& after) {
    const size_t at = line.find(after);
    const size_t colon = line.find(':', at + after.size());
    return static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
}

class BlindSpooferTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gSkipReason.empty()) {
            GTEST_SKIP() << gSkipReason;
        }
        ::setenv("TAVOX_LIBRARY", TAVOX_LIBRARY, 1);
        ::setenv("TAVOX_AUDIO_DRIVER", "file", 1);
        ::setenv("TAVOX_PORT", "0", 1);
        test::writeBytes(dir.file("users.conf"), "user alice s3cret\n");
        server = std::make_unique<test::Process>(std::vector<std::string>{
            TAVOX_SERVER, "--config", dir.file("users.conf").toStdString(), "--port", "0"});
        const std::optional<std::string> ready = server->waitFor("listening on", 5s);
        ASSERT_TRUE(ready);
        serverPort = portOf(*ready, "listening on ");
    }
    void TearDown() override {
        if (phone) {
            phone->Exit();
        }
        if (server) {
            server->stop();
        }
    }

    // Registered as alice, auto-answering every caller.
    void startAutoAnswering(bool callTokens) {
        const storage::ProfileFile profile(dir.file("pelora.cfg"));
        storage::WriteServerSettings(profile, 1,
                                     {"One",
                                      "127.0.0.1:" + QString::number(serverPort),
                                      "alice",
                                      "s3cret",
                                      {},
                                      storage::encryption::kOff,
                                      callTokens});
        profile.writeInt("GENERAL", "REGTYPE", 2);
        profile.writeInt("GENERAL", "OTHERS",
                         storage::option::kAutoAnswer | storage::option::kUnfilteredAutoAnswer);
        phone = std::make_unique<Phone>(
            Phone::Options{"/nowhere", dir.path(), {}, QStringLiteral("0.1.0")}, face);
        ASSERT_TRUE(phone->Start()) << phone->error().toStdString();
        // The registration pass runs from the phone's loop.
        std::optional<std::string> registered;
        for (int tries = 0; tries < 500 && !registered; ++tries) {
            phone->ExecuteTick();
            registered = server->waitFor("registered alice", 10ms);
        }
        ASSERT_TRUE(registered);
        phonePort = portOf(*registered, "registered alice ");
    }

    // Runs the phone for a while, counting what it sends the server.
    void runPhone(
        Sniffer& sniffer, std::chrono::milliseconds span,
        const std::function<bool()>& done = [] { return false; }) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end && !done()) {
            phone->ExecuteTick();
            sniffer.poll();
            std::this_thread::sleep_for(2ms);
        }
        sniffer.poll();
    }

    void spoofAndCheck() {
        RawSender raw;
        Sniffer sniffer(phonePort, serverPort);
        ASSERT_TRUE(raw.ok() && sniffer.ok()) << std::strerror(errno);
        std::atomic<bool> spoofed{false};
        std::thread spoofer([&] {
            for (const bool ask : {false, true}) {
                raw.send(serverPort, phonePort, spoofedNew(ask));
                std::this_thread::sleep_for(50ms);
                ackEveryCallNumber(raw, serverPort, phonePort);
            }
            spoofed = true;
        });
        runPhone(sniffer, 10s, [&] { return spoofed.load(); });
        spoofer.join();
        // Long enough for an auto-answer and its first voice frames.
        runPhone(sniffer, 1500ms);
        EXPECT_EQ(sniffer.answers, 0);
        EXPECT_EQ(sniffer.voice, 0);
        EXPECT_EQ(phone->state().ActiveCallCount, 0);

        // The server's own call is still answered at once, and seen: the
        // counting works.
        server->write("call alice 200 Ann");
        runPhone(sniffer, 5s, [&] { return sniffer.voice > 0; });
        EXPECT_EQ(sniffer.answers, 1);
        EXPECT_GT(sniffer.voice, 0);
    }

    test::TempDir dir;
    std::unique_ptr<test::Process> server;
    uint16_t serverPort = 0;
    uint16_t phonePort = 0;
    QuietFace face;
    std::unique_ptr<Phone> phone;
};

TEST_F(BlindSpooferTest, GetsNoAnswerAndNoVoice) {
    startAutoAnswering(true);
    spoofAndCheck();
}

// With call tokens off for a server that cannot do them, the spoofed call
// still has to answer the account's challenge, which a blind spoofer cannot
// even see.
TEST_F(BlindSpooferTest, GetsNoAnswerAndNoVoiceWithCallTokensOff) {
    startAutoAnswering(false);
    spoofAndCheck();
}

}  // namespace
}  // namespace pelora::core

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread starts: the namespace is the process's own.
    gSkipReason = enterPrivateNetwork();
    return RUN_ALL_TESTS();
}
