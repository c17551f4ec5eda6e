#include "session.h"

#include "constants.h"

namespace tavox::iax {

namespace {

// a is before b in the 8-bit sequence space (within half the space).
bool seqBefore(uint8_t a, uint8_t b) {
    const uint8_t distance = static_cast<uint8_t>(b - a);
    return distance != 0 && distance < 128;
}

void markRetransmitted(Bytes& bytes) {
    bytes[2] |= 0x80;
}

}  // namespace

std::string Address::toString() const {
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." +
           std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255) + ":" +
           std::to_string(port);
}

bool isCounted(uint8_t type, uint32_t subclass) {
    if (type != frame_type::kIax) {
        return true;
    }
    return subclass != cmd::kAck && subclass != cmd::kInval && subclass != cmd::kVnak &&
           subclass != cmd::kTxCnt && subclass != cmd::kTxAcc;
}

Session::Session(uint16_t localCall, Address peer, TimePoint created)
    : localCall_(localCall), peer_(peer), created_(created) {}

uint32_t Session::timestampAt(TimePoint now) {
    const auto elapsed = std::chrono::duration_cast<Millis>(now - created_).count();
    uint32_t ts = static_cast<uint32_t>(std::max<long long>(elapsed, 0));
    // Peers order control frames by timestamp; two in the same millisecond
    // must still differ.
    if (stamped_ && ts <= lastTimestamp_) {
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
    f.timestamp = timestamp ? *timestamp : timestampAt(now);
    f.oseq = oseq_;
    f.iseq = iseq_;
    f.type = type;
    f.subclass = subclass;
    f.payload = std::move(payload);
    Bytes bytes = encodeFullFrame(f);
    ++oseq_;
    // An encrypted call's frame never goes out in clear, not even when the
    // cipher fails: the peer asks for it again and the call ends in time.
    if (cipher_ && !cipher_->seal(bytes, kClearFullBytes)) {
        return;
    }
    out.push_back({peer_, bytes});
    pending_.push_back({static_cast<uint8_t>(oseq_ - 1), std::move(bytes), 0,
                        now + kFirstRetransmit, kFirstRetransmit});
}

void Session::sendUncounted(uint32_t subclass, uint32_t timestamp, Outbox& out) const {
    FullFrame f;
    f.sourceCall = localCall_;
    f.destCall = remoteCall_;
    f.timestamp = timestamp;
    f.oseq = oseq_;
    f.iseq = iseq_;
    f.type = frame_type::kIax;
    f.subclass = subclass;
    Bytes bytes = encodeFullFrame(f);
    if (cipher_ && !cipher_->seal(bytes, kClearFullBytes)) {
        return;
    }
    out.push_back({peer_, std::move(bytes)});
}

void Session::acknowledgeUpTo(uint8_t peerExpects) {
    while (!pending_.empty() && seqBefore(pending_.front().oseq, peerExpects)) {
        pending_.pop_front();
    }
}

void Session::retransmitFrom(uint8_t seq, TimePoint now, Outbox& out) {
    for (Pending& p : pending_) {
        if (p.oseq == seq || seqBefore(seq, p.oseq)) {
            markRetransmitted(p.bytes);
            out.push_back({peer_, p.bytes});
            p.due = now + p.interval;
        }
    }
}

Session::Verdict Session::receive(const FullFrame& frame, TimePoint now, Outbox& out) {
    acknowledgeUpTo(frame.iseq);
    if (!isCounted(frame.type, frame.subclass)) {
        if (frame.subclass == cmd::kVnak) {
            retransmitFrom(frame.iseq, now, out);
        }
        return frame.subclass == cmd::kAck ? Verdict::Drop : Verdict::Deliver;
    }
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
    sendUncounted(cmd::kVnak, timestampAt(now), out);
    return Verdict::Drop;
}

void Session::encryptWith(const Key& key) {
    cipher_ = std::make_unique<FrameCipher>();
    cipher_->setSendKey(key);
    cipher_->setReceiveKey(key);
}

void Session::rotateSendKey(const Key& key) {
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
    const bool full = (datagram[0] & 0x80) != 0;
    return cipher_->open(datagram, full ? kClearFullBytes : kClearMiniBytes, out);
}

bool Session::sealMini(Bytes& datagram) const {
    return !cipher_ || cipher_->seal(datagram, kClearMiniBytes);
}

void Session::resend(TimePoint now, Outbox& out) {
    if (!pending_.empty()) {
        retransmitFrom(pending_.front().oseq, now, out);
    }
}

void Session::restart() {
    pending_.clear();
    oseq_ = 0;
    iseq_ = 0;
}

std::optional<TimePoint> Session::nextDeadline() const {
    std::optional<TimePoint> next;
    for (const Pending& p : pending_) {
        if (!next || p.due < *next) {
            next = p.due;
        }
    }
    return next;
}

bool Session::onTimer(TimePoint now, Outbox& out) {
    for (Pending& p : pending_) {
        if (p.due > now) {
            continue;
        }
        if (p.retransmits >= kMaxRetransmits) {
            return false;
        }
        ++p.retransmits;
        p.interval *= 2;
        p.due = now + p.interval;
        markRetransmitted(p.bytes);
        out.push_back({peer_, p.bytes});
    }
    return true;
}

}  // namespace tavox::iax
