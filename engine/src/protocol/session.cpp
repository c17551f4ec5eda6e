/*
 * Implements the sequencing of one call leg. send encodes each counted frame into a reusable
 * Pending slot and copies it into the Outbox. receive trims the slots by the peer's ISeqno and
 * then acknowledges, drops or VNAKs the frame. retransmitFrom, resend and onTimer copy stored
 * frames out again. Outbox hands datagram buffers back through spares_, so a steady call reuses
 * storage. An optional FrameCipher seals every outgoing frame past its clear header bytes.
 */
#include "session.h"

#include <algorithm>

#include "constants.h"

namespace tavox::iax {

namespace {

// a is before b in the 8-bit sequence space (within half the space).
bool seqBefore(uint8_t a, uint8_t b) {
    // Wrapping 8-bit subtraction: a=250, b=3 gives 9, so 250 is before 3; a=3, b=250 gives 247, so
    // it is not; equal numbers give 0, never before.
    const uint8_t distance = static_cast<uint8_t>(b - a);
    return distance != 0 && distance < 128;
}

void markRetransmitted(Bytes& bytes) {
    // Marks a stored frame as sent again through the top bit of its third byte; the bytes must be
    // at least three long.
    bytes[2] |= 0x80;
}

}  // namespace

std::string Address::toString() const {
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." +
           std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255) + ":" +
           std::to_string(port);
}

// A spare buffer is cleared but keeps its capacity. The returned reference is valid only until the
// outbox grows again, since push_back may reallocate.
Bytes& Outbox::add(const Address& to) {
    Bytes bytes;
    if (spares_.empty()) {
        bytes.reserve(kDatagramCapacity);
    } else {
        bytes = std::move(spares_.back());
        spares_.pop_back();
        bytes.clear();
    }
    push_back({to, std::move(bytes)});
    return back().bytes;
}

void Outbox::recycle() {
    // Reserving kMaxSpares up front means the push_backs below never grow spares_; buffers beyond
    // the cap are freed by clear().
    if (spares_.capacity() < kMaxSpares) {
        spares_.reserve(kMaxSpares);
    }
    for (Datagram& d : *this) {
        if (spares_.size() < kMaxSpares) {
            spares_.push_back(std::move(d.bytes));
        }
    }
    clear();
}

void Outbox::prepare(size_t datagrams) {
    // Capped: prepare(1000) makes room for 256 datagrams and 256 spares. Buffers already spare
    // count toward wanted.
    const size_t wanted = std::min(datagrams, kMaxSpares);
    reserve(wanted);
    spares_.reserve(kMaxSpares);
    while (spares_.size() < wanted) {
        spares_.emplace_back().reserve(kDatagramCapacity);
    }
}

bool isCounted(uint8_t type, uint32_t subclass) {
    if (type != frame_type::kIax) {
        return true;
    }
    return subclass != cmd::kAck && subclass != cmd::kInval && subclass != cmd::kVnak &&
           subclass != cmd::kTxCnt && subclass != cmd::kTxAcc;
}

Session::Session(uint16_t localCall, Address peer, TimePoint created)
    : localCall_(localCall), peer_(peer), created_(created) {
    pending_.resize(kPendingPrepared);
    for (Pending& p : pending_) {
        p.bytes.reserve(Outbox::kDatagramCapacity);
    }
}

uint32_t Session::timestampAt(TimePoint now) {
    const auto elapsed = std::chrono::duration_cast<Millis>(now - created_).count();
    // A now earlier than created_ gives 0 rather than a wrapped value.
    uint32_t ts = static_cast<uint32_t>(std::max<long long>(elapsed, 0));
    // Peers order control frames by timestamp; two in the same millisecond
    // must still differ.
    if (stamped_ && ts <= lastTimestamp_) {
        // stamped_ lets a first stamp of 0 stand. After it, two calls at 40 ms give 40 then 41,
        // and one at 41 ms then gives 42.
        ts = lastTimestamp_ + 1;
    }
    stamped_ = true;
    lastTimestamp_ = ts;
    return ts;
}

void Session::send(uint8_t type, uint32_t subclass, Bytes payload, TimePoint now, Outbox& out,
                   std::optional<uint32_t> timestamp) {
    FullFrame f;
    f.sourceCall = localCall_;
    f.destCall = remoteCall_;
    // An explicit timestamp bypasses timestampAt and leaves lastTimestamp_ untouched.
    f.timestamp = timestamp ? *timestamp : timestampAt(now);
    f.oseq = oseq_;
    f.iseq = iseq_;
    f.type = type;
    f.subclass = subclass;
    f.payload = std::move(payload);
    Pending& p = nextPending();
    encodeFullFrame(f, p.bytes);
    // oseq_ advances even when sealing fails below. The slot, not yet counted, is then overwritten
    // by the next send.
    ++oseq_;
    // An encrypted call's frame never goes out in clear, not even when the
    // cipher fails: the peer asks for it again and the call ends in time.
    if (cipher_ && !cipher_->seal(p.bytes, kClearFullBytes)) {
        return;
    }
    // Only now is the slot counted, with its first retry 500 ms later.
    p.oseq = f.oseq;
    p.retransmits = 0;
    p.due = now + kFirstRetransmit;
    p.interval = kFirstRetransmit;
    ++pendingCount_;
    // The outbox gets a copy, and the slot keeps the sealed bytes, so a retry resends the same
    // ciphertext under the key it was first sealed with.
    out.add(peer_).assign(p.bytes.begin(), p.bytes.end());
}

Session::Pending& Session::nextPending() {
    // Grows past kPendingPrepared only when every slot awaits an ACK.
    if (pendingCount_ == pending_.size()) {
        pending_.emplace_back().bytes.reserve(Outbox::kDatagramCapacity);
    }
    return pending_[pendingCount_];
}

void Session::sendUncounted(uint32_t subclass, uint32_t timestamp, Outbox& out) const {
    FullFrame f;
    f.sourceCall = localCall_;
    f.destCall = remoteCall_;
    f.timestamp = timestamp;
    // Carries oseq_ without consuming it, and iseq_, which acknowledges what we received.
    f.oseq = oseq_;
    f.iseq = iseq_;
    f.type = frame_type::kIax;
    f.subclass = subclass;
    Bytes& bytes = out.add(peer_);
    encodeFullFrame(f, bytes);
    if (cipher_ && !cipher_->seal(bytes, kClearFullBytes)) {
        // Removes the datagram just added, so nothing goes out in clear.
        out.pop_back();
    }
}

void Session::acknowledgeUpTo(uint8_t peerExpects) {
    const auto live = awaiting();
    // Awaiting frames are in send order, so the acknowledged ones form a prefix. With oseq 5, 6, 7
    // awaiting and peerExpects 7, the search stops at 7.
    const auto firstUnacknowledged = std::find_if(live.begin(), live.end(), [&](const Pending& p) {
        return !seqBefore(p.oseq, peerExpects);
    });
    // The acknowledged slots move, with their buffers, behind the live ones, oldest first kept; in
    // the example pendingCount_ goes from 3 to 1.
    std::rotate(live.begin(), firstUnacknowledged, live.end());
    pendingCount_ -= static_cast<size_t>(firstUnacknowledged - live.begin());
}

void Session::retransmitFrom(uint8_t seq, TimePoint now, Outbox& out) {
    for (Pending& p : awaiting()) {
        // Resends seq and every awaiting frame after it. The due time moves but retransmits does
        // not, so a VNAK uses up no tries.
        if (p.oseq == seq || seqBefore(seq, p.oseq)) {
            markRetransmitted(p.bytes);
            out.add(peer_).assign(p.bytes.begin(), p.bytes.end());
            p.due = now + p.interval;
        }
    }
}

Session::Verdict Session::receive(const FullFrame& frame, TimePoint now, Outbox& out) {
    // Every frame, counted or not, carries the peer's ISeqno, so acknowledgement comes first.
    acknowledgeUpTo(frame.iseq);
    if (!isCounted(frame.type, frame.subclass)) {
        if (frame.subclass == cmd::kVnak) {
            retransmitFrom(frame.iseq, now, out);
        }
        return frame.subclass == cmd::kAck ? Verdict::Drop : Verdict::Deliver;
    }
    // iseq_ advances before the ACK is built, so the ACK acknowledges this frame; it echoes the
    // frame's timestamp.
    if (frame.oseq == iseq_) {
        ++iseq_;
        sendUncounted(cmd::kAck, frame.timestamp, out);
        return Verdict::Deliver;
    }
    if (seqBefore(frame.oseq, iseq_)) {
        // Our ACK was lost: the peer sent it again.
        sendUncounted(cmd::kAck, frame.timestamp, out);
        return Verdict::Drop;
    }
    // Neither expected nor behind: the VNAK asks for everything from iseq_ on, with a fresh
    // session timestamp.
    sendUncounted(cmd::kVnak, timestampAt(now), out);
    return Verdict::Drop;
}

void Session::encryptWith(const Key& key) {
    // Replaces any earlier cipher; both directions start on the same key.
    cipher_ = std::make_unique<FrameCipher>();
    cipher_->setSendKey(key);
    cipher_->setReceiveKey(key);
}

void Session::rotateSendKey(const Key& key) {
    // Before encryptWith there is no cipher, and the key is ignored.
    if (cipher_) {
        cipher_->setSendKey(key);
    }
}

void Session::takeReceiveKey(const Key& key) {
    if (cipher_) {
        cipher_->setReceiveKey(key);
    }
}

bool Session::open(std::span<const uint8_t> datagram, Bytes& out) const {
    if (!cipher_ || datagram.empty()) {
        return false;
    }
    // The top bit of the first byte tells a full frame from a mini frame, whose clear headers
    // differ in length.
    const bool full = (datagram[0] & 0x80) != 0;
    return cipher_->open(datagram, full ? kClearFullBytes : kClearMiniBytes, out);
}

bool Session::sealMini(Bytes& datagram) const {
    return !cipher_ || cipher_->seal(datagram, kClearMiniBytes);
}

void Session::resend(TimePoint now, Outbox& out) {
    // Starts at the oldest awaiting frame, so every awaiting frame goes out again.
    if (pendingCount_ != 0) {
        retransmitFrom(pending_.front().oseq, now, out);
    }
}

void Session::restart() {
    // Slots keep their buffers; lastTimestamp_, the remote call and the cipher are left as they
    // were.
    pendingCount_ = 0;
    oseq_ = 0;
    iseq_ = 0;
}

std::optional<TimePoint> Session::nextDeadline() const {
    std::optional<TimePoint> next;
    for (const Pending& p : awaiting()) {
        if (!next || p.due < *next) {
            next = p.due;
        }
    }
    return next;
}

bool Session::onTimer(TimePoint now, Outbox& out) {
    for (Pending& p : awaiting()) {
        if (p.due > now) {
            continue;
        }
        // A frame already retried kMaxRetransmits times that falls due again ends the session at
        // once, before later frames are looked at.
        if (p.retransmits >= kMaxRetransmits) {
            return false;
        }
        ++p.retransmits;
        // From 500 ms, retries go out at 500, 1500, 3500 and 7500 ms after the send, and the due
        // time at 15500 ms returns false.
        p.interval *= 2;
        p.due = now + p.interval;
        markRetransmitted(p.bytes);
        out.add(peer_).assign(p.bytes.begin(), p.bytes.end());
    }
    return true;
}

}  // namespace tavox::iax
