// A pass of the engine reads a descriptor only when poll found it ready: with
// nothing due it makes no read at all, so that its cost does not depend on
// how often it runs. The reads are counted by wrapping the C library's
// functions, which the engine library reaches through this program.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/udp.h"
#include "tavox.h"

namespace {

// Reads made on this thread while counting.
thread_local bool counting = false;
thread_local int reads = 0;

template <typename F>
F libc(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

void noteRead() {
    if (counting) {
        ++reads;
    }
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t size) {
    static const auto real = libc<ssize_t (*)(int, void*, size_t)>("read");
    noteRead();
    return real(fd, buffer, size);
}

ssize_t recv(int fd, void* buffer, size_t size, int flags) {
    static const auto real = libc<ssize_t (*)(int, void*, size_t, int)>("recv");
    noteRead();
    return real(fd, buffer, size, flags);
}

ssize_t recvfrom(int fd, void* buffer, size_t size, int flags, sockaddr* from,
                 socklen_t* fromLength) {
    static const auto real =
        libc<ssize_t (*)(int, void*, size_t, int, sockaddr*, socklen_t*)>("recvfrom");
    noteRead();
    return real(fd, buffer, size, flags, from, fromLength);
}

ssize_t recvmsg(int fd, msghdr* message, int flags) {
    static const auto real = libc<ssize_t (*)(int, msghdr*, int)>("recvmsg");
    noteRead();
    return real(fd, message, flags);
}

int recvmmsg(int fd, mmsghdr* messages, unsigned count, int flags, timespec* timeout) {
    static const auto real = libc<int (*)(int, mmsghdr*, unsigned, int, timespec*)>("recvmmsg");
    noteRead();
    return real(fd, messages, count, flags, timeout);
}
}

namespace pelora::test {
namespace {

using namespace std::chrono_literals;

constexpr int kIdlePasses = 20;
// Loopback delivers at once; this is only a bound for a loaded machine.
constexpr auto kArrivalBound = 5s;

// Reads made by one IAX_ProcessCalls.
int readsOfOnePass() {
    reads = 0;
    counting = true;
    IAX_ProcessCalls();
    counting = false;
    return reads;
}

void sendJunkTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    // A mini frame for a call nobody has.
    const uint8_t junk[] = {0x12, 0x34, 0x00, 0x01, 0xFF};
    (void)::sendto(fd, junk, sizeof junk, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::close(fd);
}

class EnginePassTest : public ::testing::Test {
protected:
    void SetUp() override {
        port = freeUdpPort();
        ::setenv("TAVOX_PORT", std::to_string(port).c_str(), 1);
        // Passes on this thread only: no processing thread.
        ASSERT_EQ(IAX_Initialize(2, 2), 0);
        IAX_ProcessCalls();
    }
    void TearDown() override { IAX_Shutdown(); }

    int port = 0;
};

TEST_F(EnginePassTest, PassWithNothingDueReadsNoDescriptor) {
    for (int i = 0; i < kIdlePasses; ++i) {
        EXPECT_EQ(readsOfOnePass(), 0) << "pass " << i;
    }
}

TEST_F(EnginePassTest, WhatIsReadyIsReadOnceAndThenNothing) {
    const struct {
        const char* name;
        std::function<void(int port)> makeReady;
    } cases[] = {
        {"a datagram", sendJunkTo},
        {"a command's wake-up", [](int) { IAX_SetCallerID("Ann", "201"); }},
    };
    for (const auto& c : cases) {
        c.makeReady(port);
        int first = 0;
        const auto deadline = std::chrono::steady_clock::now() + kArrivalBound;
        while (first == 0 && std::chrono::steady_clock::now() < deadline) {
            first = readsOfOnePass();
        }
        EXPECT_EQ(first, 1) << c.name;
        EXPECT_EQ(readsOfOnePass(), 0) << c.name << ", once read";
    }
}

}  // namespace
}  // namespace pelora::test
