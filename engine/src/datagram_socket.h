// The engine's UDP socket: datagrams in and out in batches, one system call
// for many, so that the cost of a pass does not grow with the calls it
// carries.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/session.h"

namespace tavox {

class DatagramSocket {
public:
    // Takes the descriptor of a bound, non-blocking UDP socket.
    explicit DatagramSocket(int fd);
    ~DatagramSocket();
    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;

    int fd() const { return fd_; }

    struct Received {
        size_t datagrams = 0;
        bool more = false;  // the limit stopped the reading: more may be waiting
    };
    // Reads what is waiting, at most limit datagrams, a batch per system
    // call, and passes each to each(bytes, from); a batch that comes back
    // short means the socket is empty.
    template <typename F>
    Received receive(size_t limit, F&& each) {
        Received result;
        while (result.datagrams < limit) {
            const size_t batch = std::min(kBatch, limit - result.datagrams);
            const size_t got = readBatch(batch);
            for (size_t i = 0; i < got; ++i) {
                each(datagram(i), sender(i));
            }
            result.datagrams += got;
            if (got < batch) {
                return result;
            }
        }
        result.more = true;
        return result;
    }

    // Sends the datagrams, a batch per system call. One the kernel refuses
    // (a full buffer) is lost: retransmission covers it.
    void send(const iax::Outbox& out);

    static constexpr size_t kBatch = 32;
    // Larger than any IAX2 frame this engine takes; the rest is cut off.
    static constexpr size_t kMaxDatagram = 4096;

private:
    // One recvmmsg: how many datagrams of at most batch came in.
    size_t readBatch(size_t batch);
    std::span<const uint8_t> datagram(size_t i) const;
    iax::Address sender(size_t i) const;

    int fd_;
    // Reused by every batch: nothing is allocated per datagram. The
    // receiving headers are set up once; a read only resets what the kernel
    // wrote into them, so that an empty read costs little more than its
    // system call.
    std::array<std::array<uint8_t, kMaxDatagram>, kBatch> buffers_;
    std::array<sockaddr_in, kBatch> addresses_{};
    std::array<iovec, kBatch> iovecs_{};
    std::array<mmsghdr, kBatch> messages_{};
    std::array<sockaddr_in, kBatch> sendAddresses_{};
    std::array<iovec, kBatch> sendIovecs_{};
    std::array<mmsghdr, kBatch> sendMessages_{};
};

}  // namespace tavox
