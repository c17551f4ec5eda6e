#include "datagram_socket.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>

namespace tavox {

DatagramSocket::DatagramSocket(int fd) : fd_(fd) {
    for (size_t i = 0; i < kBatch; ++i) {
        iovecs_[i] = {buffers_[i].data(), kMaxDatagram};
        messages_[i].msg_hdr.msg_name = &addresses_[i];
        messages_[i].msg_hdr.msg_namelen = sizeof addresses_[i];
        messages_[i].msg_hdr.msg_iov = &iovecs_[i];
        messages_[i].msg_hdr.msg_iovlen = 1;
        sendMessages_[i].msg_hdr.msg_name = &sendAddresses_[i];
        sendMessages_[i].msg_hdr.msg_namelen = sizeof sendAddresses_[i];
        sendMessages_[i].msg_hdr.msg_iov = &sendIovecs_[i];
        sendMessages_[i].msg_hdr.msg_iovlen = 1;
    }
}

DatagramSocket::~DatagramSocket() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

size_t DatagramSocket::readBatch(size_t batch) {
    const int got =
        ::recvmmsg(fd_, messages_.data(), static_cast<unsigned>(batch), MSG_DONTWAIT, nullptr);
    const size_t filled = got > 0 ? static_cast<size_t>(got) : 0;
    // The kernel wrote the sender's length into the headers it filled: the
    // next read needs the whole room again.
    for (size_t i = 0; i < filled; ++i) {
        messages_[i].msg_hdr.msg_namelen = sizeof addresses_[i];
    }
    return filled;
}

std::span<const uint8_t> DatagramSocket::datagram(size_t i) const {
    return {buffers_[i].data(), std::min<size_t>(messages_[i].msg_len, kMaxDatagram)};
}

iax::Address DatagramSocket::sender(size_t i) const {
    return {ntohl(addresses_[i].sin_addr.s_addr), ntohs(addresses_[i].sin_port)};
}

void DatagramSocket::send(const iax::Outbox& out) {
    size_t next = 0;
    while (next < out.size()) {
        const size_t batch = std::min(kBatch, out.size() - next);
        for (size_t i = 0; i < batch; ++i) {
            const iax::Datagram& d = out[next + i];
            sendAddresses_[i].sin_family = AF_INET;
            sendAddresses_[i].sin_addr.s_addr = htonl(d.to.ip);
            sendAddresses_[i].sin_port = htons(d.to.port);
            // sendmmsg only reads the bytes.
            sendIovecs_[i] = {const_cast<uint8_t*>(d.bytes.data()), d.bytes.size()};
        }
        const int sent =
            ::sendmmsg(fd_, sendMessages_.data(), static_cast<unsigned>(batch), MSG_NOSIGNAL);
        // The first datagram not sent is dropped; the rest go on.
        next += sent > 0 ? static_cast<size_t>(sent) : 1;
    }
}

}  // namespace tavox
