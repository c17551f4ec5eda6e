/*
 * Builds two engine clients, each bound to its own non-blocking loopback UDP socket, and steps
 * them by hand on a simulated clock. Connect and Frame each advance now_ by one 20 ms frame and
 * then call exchange. exchange flushes each side's outbox to its socket, throws away that side's
 * events, and then reads what arrived, waiting in real time only for a side whose peer actually
 * sent something. Encrypt must run before Connect, since it fills the credentials prefix Connect
 * dials with. Frame feeds each side's voice path and, when counting is on, tallies the frames
 * whose speaker output is loud.
 */
#include "voicepair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "protocol/constants.h"
#include "protocol/frame.h"

namespace pelora::test {

namespace {

using namespace tavox;
using namespace tavox::iax;

// One frame of simulated time; each round of Connect and each Frame moves the clock on by this
// much.
constexpr auto kFrame = std::chrono::milliseconds(20);
// Rounds of exchange given to each call to ring, be answered and complete: 50 frames, one second
// of simulated time.
constexpr int kSetUpRounds = 50;
// Upper bound on the real-time wait for datagrams a peer has just sent; poll returns as soon as
// one is readable.
constexpr auto kArrivalWait = std::chrono::seconds(5);
// The voice sent: loud enough to tell from the silence of a lost frame.
constexpr int16_t kVoiceLevel = 8000;
// A played frame counts as loud when any sample's magnitude exceeds this, half of kVoiceLevel.
constexpr int16_t kHeardLevel = 4000;

}  // namespace

std::unique_ptr<DatagramSocket> loopbackSocket(Address& address) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return nullptr;
    }
    address = {ntohl(addr.sin_addr.s_addr), ntohs(addr.sin_port)};
    return std::make_unique<DatagramSocket>(fd);
}

ClientOptions voicePairOptions() {
    ClientOptions o;
    o.calls = 1;
    o.playableFormats = media::playableFormats();
    o.pingInterval = std::chrono::hours(1);
    return o;
}

VoicePair::VoicePair(uint32_t format, const ClientOptions& options)
    : calls_(options.calls),
      now_(TimePoint{} + std::chrono::hours(1)),
      voice_(media::kFrameSamples, kVoiceLevel) {
    // A side whose socket failed keeps a null socket but still gets its client and voice path;
    // ok() reports the failure.
    for (Side* side : {&caller, &callee}) {
        side->socket = loopbackSocket(side->address);
        side->client = std::make_unique<Client>(options, TimePoint{});
        side->voice = std::make_unique<VoicePath>(*side->client);
        side->client->setFormats(format, format);
    }
}

void VoicePair::Encrypt(const std::string& secret) {
    const std::string calleeHost = "127.0.0.1:" + std::to_string(callee.address.port);
    const std::string callerHost = "127.0.0.1:" + std::to_string(caller.address.port);
    caller.client->setEncryption(calleeHost, TAVOX_ENCRYPTION_REQUIRE);
    callee.client->setEncryption(callerHost, TAVOX_ENCRYPTION_REQUIRE);
    // The callee registers with the caller as its server, so it can challenge the caller's call
    // with secret.
    callee.client->registerUser("pair", secret, callerHost, now_);
    credentials_ = "pair:" + secret + "@";
}

bool VoicePair::Connect() {
    const std::string dial =
        credentials_ + "127.0.0.1:" + std::to_string(callee.address.port) + "/200";
    bool allUp = true;
    for (int callNo = 0; callNo < calls_; ++callNo) {
        caller.client->call(dial, now_);
        // All 50 rounds run even after the call completes, and selectCall is repeated for as long
        // as the call reads as ringing.
        for (int round = 0; round < kSetUpRounds; ++round) {
            now_ += kFrame;
            exchange();
            // Selecting the ringing call answers it.
            if ((callee.client->callState(callNo) & call_state::kRinging) != 0) {
                callee.client->selectCall(callNo, now_);
            }
        }
        // Every call's result is ANDed in, so one failed call makes Connect false while the later
        // calls are still tried.
        allUp = allUp && (caller.client->callState(callNo) & call_state::kComplete) != 0 &&
                (callee.client->callState(callNo) & call_state::kComplete) != 0;
    }
    return allUp;
}

void VoicePair::Frame(const int16_t* microphone) {
    now_ += kFrame;
    for (Side* side : {&caller, &callee}) {
        Side& s = *side;
        s.client->onTimer(now_);
        // A null microphone means the steady loud frame voice_; tick fills s.speaker with what
        // this side plays.
        s.voice->tick(microphone ? microphone : voice_.data(), s.speaker, now_);
        if (!countLoudFrames) {
            continue;
        }
        const bool loud = std::any_of(s.speaker.begin(), s.speaker.end(),
                                      [](int16_t v) { return std::abs(v) > kHeardLevel; });
        s.loudFrames += loud ? 1 : 0;
    }
    exchange();
}

bool VoicePair::flush(Side& from) {
    // Taken before sending; it decides whether the peer's receive waits for arrivals.
    const bool any = !from.client->outbox().empty();
    for (const Datagram& d : from.client->outbox()) {
        // The type and subclass bytes of a full frame in clear.
        constexpr size_t kTypeAt = 10;
        constexpr size_t kSubclassAt = 11;
        const auto numbers = peekCallNumbers(d.bytes);
        // Counts outgoing ping commands by peeking at fixed bytes of full frames; the bool adds 1
        // per match.
        from.pingsSent += numbers && numbers->full && d.bytes.size() >= kFullHeaderSize &&
                          d.bytes[kTypeAt] == frame_type::kIax &&
                          d.bytes[kSubclassAt] == cmd::kPing;
    }
    from.socket->send(from.client->outbox());
    from.client->sent();
    // Events are swapped out and cleared on each flush, so they do not pile up across frames.
    from.client->swapEvents(from.events);
    from.events.clear();
    return any;
}

void VoicePair::receive(Side& to, bool expected) {
    pollfd fd{to.socket->fd(), POLLIN, 0};
    // Only a sending peer is waited for; otherwise whatever is already queued is drained without
    // blocking.
    if (expected) {
        ::poll(&fd, 1, static_cast<int>(std::chrono::milliseconds(kArrivalWait).count()));
    }
    to.socket->receive(DatagramSocket::kBatch,
                       [&](std::span<const uint8_t> bytes, const Address& from) {
                           to.client->receive(bytes, from, now_);
                       });
}

void VoicePair::exchange() {
    // Both sides send before either receives, so neither flush depends on what the other just
    // read.
    const bool toCallee = flush(caller);
    const bool toCaller = flush(callee);
    receive(callee, toCallee);
    receive(caller, toCaller);
}

}  // namespace pelora::test
