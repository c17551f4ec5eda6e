// One IAX2 call leg between two call numbers: sequence numbers, timestamps,
// acknowledgements and retransmission of full frames. Sans-IO: frames go to
// an outbox, time comes in as an argument.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "encryption.h"
#include "frame.h"

namespace tavox::iax {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Millis = std::chrono::milliseconds;

// An IPv4 address and UDP port, both in host order.
struct Address {
    uint32_t ip = 0;
    uint16_t port = 0;
    bool operator==(const Address&) const = default;
    std::string toString() const;
};

struct Datagram {
    Address to;
    Bytes bytes;
};

// Datagrams to send. The storage of those sent is kept for the next ones,
// each buffer as large as any datagram, so that a steady call allocates
// nothing per frame, whatever mix of voice and control frames it sends.
class Outbox : public std::vector<Datagram> {
public:
    using std::vector<Datagram>::vector;

    // Room for a full frame of the largest voice and the cipher's padding.
    static constexpr size_t kDatagramCapacity = 1500;
    // Storage of sent datagrams kept for reuse: a frame's worth for many calls.
    static constexpr size_t kMaxSpares = 256;

    // A datagram to `to` at the end, its bytes empty but with storage for
    // kDatagramCapacity bytes.
    Bytes& add(const Address& to);
    // Everything was sent: the datagrams go, their storage is kept.
    void recycle();
    // Storage for this many datagrams at once, ahead of the first frames
    // (up to kMaxSpares): a PING or its answer beside the voice of every
    // call then takes nothing new, however late in a call it first comes.
    void prepare(size_t datagrams);

private:
    std::vector<Bytes> spares_;
};

// Whether a frame of this type and subclass takes a sequence number. ACK,
// INVAL, VNAK, TXCNT and TXACC do not, and are never retransmitted.
bool isCounted(uint8_t type, uint32_t subclass);

class Session {
public:
    Session(uint16_t localCall, Address peer, TimePoint created);

    uint16_t localCall() const { return localCall_; }
    uint16_t remoteCall() const { return remoteCall_; }
    void setRemoteCall(uint16_t call) { remoteCall_ = call; }
    const Address& peer() const { return peer_; }

    // Sends a full frame that is retransmitted until acknowledged. Voice
    // frames pass their media timestamp; others get the session clock.
    void send(uint8_t type, uint32_t subclass, Bytes payload, TimePoint now, Outbox& out,
              std::optional<uint32_t> timestamp = std::nullopt);

    // Sends an ACK, INVAL or VNAK: no sequence number, no retransmission.
    void sendUncounted(uint32_t subclass, uint32_t timestamp, Outbox& out) const;

    enum class Verdict { Deliver, Drop };
    // Applies the sequence and acknowledgement rules to a frame from the
    // peer: the peer's ISeqno acknowledges what we sent; an in-order counted
    // frame is acknowledged and delivered; a repeat is acknowledged again and
    // dropped; a frame from the future draws a VNAK and is dropped.
    Verdict receive(const FullFrame& frame, TimePoint now, Outbox& out);

    // Starts the exchange over (a call token arrived): the first request is
    // sent again with sequence number 0 and nothing is awaiting an ACK.
    void restart();

    // Milliseconds since the session began, never less than the last sent.
    uint32_t timestampAt(TimePoint now);

    std::optional<TimePoint> nextDeadline() const;
    // Retransmits what is due. False once a frame has used all its tries:
    // the peer is gone.
    bool onTimer(TimePoint now, Outbox& out);

    // Sends again, at once, everything that awaits an acknowledgement.
    void resend(TimePoint now, Outbox& out);

    // Encryption. From encryptWith() on, every frame this session sends is
    // encrypted, both ways with key, until a side rotates its own.
    void encryptWith(const Key& key);
    bool encrypted() const { return cipher_ != nullptr; }
    // Frames sent from now on use key; those awaiting an acknowledgement
    // keep the key they were first sent with.
    void rotateSendKey(const Key& key);
    // The peer's frames from now on come with key (its RTKEY).
    void takeReceiveKey(const Key& key);
    // The clear form of an encrypted datagram of this session, into out.
    // False when it cannot be one.
    bool open(std::span<const uint8_t> datagram, Bytes& out) const;
    // Encrypts a mini frame of this session in place (nothing while clear).
    // False when the cipher failed: the frame must not be sent.
    [[nodiscard]] bool sealMini(Bytes& datagram) const;

    // Nothing awaits an acknowledgement.
    bool settled() const { return pendingCount_ == 0; }

    static constexpr Millis kFirstRetransmit{500};
    // Storage for this many frames awaiting an acknowledgement is there
    // from the start: a PING sent while another frame awaits its ACK takes
    // nothing new in the middle of a call.
    static constexpr size_t kPendingPrepared = 4;
    static constexpr int kMaxRetransmits = 4;

private:
    struct Pending {
        uint8_t oseq = 0;
        Bytes bytes;
        int retransmits = 0;
        TimePoint due;
        Millis interval{};
    };
    // The frames awaiting an acknowledgement, oldest first: the first
    // pendingCount_ of pending_. Those acknowledged move behind them with
    // their storage, for the next frames sent.
    std::span<Pending> awaiting() { return {pending_.data(), pendingCount_}; }
    std::span<const Pending> awaiting() const { return {pending_.data(), pendingCount_}; }
    Pending& nextPending();

    void acknowledgeUpTo(uint8_t peerExpects);
    void retransmitFrom(uint8_t seq, TimePoint now, Outbox& out);

    uint16_t localCall_;
    uint16_t remoteCall_ = 0;
    Address peer_;
    TimePoint created_;
    uint32_t lastTimestamp_ = 0;
    bool stamped_ = false;  // a timestamp was handed out
    uint8_t oseq_ = 0;      // next sequence number we send
    uint8_t iseq_ = 0;      // next sequence number we expect
    std::vector<Pending> pending_;
    size_t pendingCount_ = 0;
    // Shared by nobody: a session is moved, never copied.
    std::unique_ptr<FrameCipher> cipher_;
};

}  // namespace tavox::iax
