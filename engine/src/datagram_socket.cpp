#include "datagram_socket.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>

namespace tavox {

DatagramSocket::DatagramSocket(int fd) : fd_(fd) {}

DatagramSocket::~DatagramSocket() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

size_t DatagramSocket::readBatch(size_t batch) {
    for (size_t i = 0; i < batch; ++i) {
        iovecs_[i] = {buffers_[i].data(), kMaxDatagram};
        messages_[i] = {};
        messages_[i].msg_hdr.msg_name = &addresses_[i];
        messages_[i].msg_hdr.msg_namelen = sizeof addresses_[i];
        messages_[i].msg_hdr.msg_iov = &iovecs_[i];
        messages_[i].msg_hdr.msg_iovlen = 1;
    }
    const int got =
        ::recvmmsg(fd_, messages_.data(), static_cast<unsigned>(batch), MSG_DONTWAIT, nullptr);
    return got > 0 ? static_cast<size_t>(got) : 0;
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
            addresses_[i] = {};
            addresses_[i].sin_family = AF_INET;
            addresses_[i].sin_addr.s_addr = htonl(d.to.ip);
            addresses_[i].sin_port = htons(d.to.port);
            // sendmmsg only reads the bytes.
            iovecs_[i] = {const_cast<uint8_t*>(d.bytes.data()), d.bytes.size()};
            messages_[i] = {};
            messages_[i].msg_hdr.msg_name = &addresses_[i];
            messages_[i].msg_hdr.msg_namelen = sizeof addresses_[i];
            messages_[i].msg_hdr.msg_iov = &iovecs_[i];
            messages_[i].msg_hdr.msg_iovlen = 1;
        }
        const int sent =
            ::sendmmsg(fd_, messages_.data(), static_cast<unsigned>(batch), MSG_NOSIGNAL);
        // The first datagram not sent is dropped; the rest go on.
        next += sent > 0 ? static_cast<size_t>(sent) : 1;
    }
}

}  // namespace tavox
